import { describe, expect, it } from 'vitest';
import { prepareAttachment, type PictureCodec } from '../src/chat/composer';

// A codec that reports a picture's size and "encodes" JPEGs of a chosen
// length per longest side.
function codec(width: number, height: number, bytesAt: (side: number) => number): PictureCodec & { sides: number[] } {
  const sides: number[] = [];
  return {
    sides,
    decode: async () => ({ width, height }),
    jpeg: async (_url, side) => {
      sides.push(side);
      return 'A'.repeat(Math.ceil((bytesAt(Math.min(side, Math.max(width, height))) * 4) / 3));
    },
  };
}
const file = (name: string, type: string, size: number) => {
  const f = new File(['x'], name, { type });
  Object.defineProperty(f, 'size', { value: size });
  return f;
};

describe('prepareAttachment', () => {
  it('shrinks a 6 MB PNG into a JPEG of at most 5 MB named .jpg', async () => {
    const c = codec(4000, 3000, (side) => (side >= 2560 ? 6_000_000 : side >= 2048 ? 4_800_000 : 3_000_000));
    const a = await prepareAttachment(file('screenshot.final.png', 'image/png', 6_000_000), c);
    expect(a.name).toBe('screenshot.final.jpg');
    expect(a.mime).toBe('image/jpeg');
    expect(a.size).toBeLessThanOrEqual(5_242_880);
    expect(a.preview).toBeDefined();
    expect(c.sides).toContain(2048);
  });

  it.each([
    [file('big.gif', 'image/gif', 6_000_000), 'big.gif: GIFs can be at most 5 MB.'],
    [file('huge.png', 'image/png', 45_000_000), 'huge.png is larger than 40 MB.'],
    [file('a.zip', 'application/zip', 10), 'a.zip: only images (PNG, JPEG, GIF, WebP) and text files can be attached.'],
    [file('long.txt', 'text/plain', 200_001), 'long.txt is larger than 200 KB.'],
  ])('refuses %s', async (f, message) => {
    await expect(prepareAttachment(f, codec(10, 10, () => 10))).rejects.toBe(message);
  });

  it('fails when no size fits', async () => {
    await expect(prepareAttachment(file('noise.png', 'image/png', 9_000_000), codec(5000, 5000, () => 6_000_000))).rejects.toBe(
      'noise.png is too large to attach. Try a smaller screenshot.',
    );
  });

  it.each([
    [3000, 2000, 800_000, 'image/png', true],
    [1000, 800, 300_000, 'image/png', false],
    [1000, 800, 2_000_000, 'image/jpeg', true],
    [3000, 2000, 2_000_000, 'image/gif', false],
  ])('a %d×%d picture of %d bytes (%s) has a preview: %s', async (w, h, size, type, preview) => {
    const a = await prepareAttachment(file('p', type, size), codec(w, h, () => 1000));
    expect(a.data).not.toBe('');
    expect(a.preview !== undefined).toBe(preview);
    expect(a.size).toBe(size);
    expect(a.thumb).toMatch(/^data:image\/jpeg;base64,/);
  });

  it('reads text files of 200,000 bytes and names nameless files', async () => {
    const text = await prepareAttachment(file('theme.liquid', '', 200_000), codec(1, 1, () => 1));
    expect(text).toMatchObject({ kind: 'text', mime: 'text/plain', name: 'theme.liquid' });
    const pasted = await prepareAttachment(file('', 'image/png', 100), codec(10, 10, () => 10));
    expect(pasted.name).toBe('pasted-image.png');
  });
});
