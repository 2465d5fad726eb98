// The sign-in screen's little film: a request typed into a chat beside a
// sample store, its two steps, and the change appearing on the store.
import { useEffect, useState } from 'react';
import { Check } from 'lucide-react';
import { useReducedMotion } from '../../lib/motion';

export const SHOWCASE_SCENES = [
  {
    request: 'Make the banner say “Autumn blend is here” with a warmer photo',
    steps: ['Read the image banner', 'Changed the heading and photo'],
    credits: '2 credits',
  },
  {
    request: 'Add trust badges under Add to cart',
    steps: ['Found the product block', 'Added three badges'],
    credits: '3 credits',
  },
  {
    request: 'Keep the header at the top while people scroll',
    steps: ['Found the header setting', 'Turned sticky on'],
    credits: '1 credit',
  },
] as const;

export const TYPE_MS = 32;
export const FIRST_STEP_MS = 450;
export const SECOND_STEP_MS = 700;
export const DONE_MS = 500;
export const NEXT_SCENE_MS = 2600;

interface Frame {
  scene: number;
  typed: number;
  steps: number;
  done: boolean;
}

function complete(scene: number): Frame {
  return { scene, typed: SHOWCASE_SCENES[scene].request.length, steps: 2, done: true };
}

// The next frame of the film and how long the current one stays.
function advance(frame: Frame): [Frame, number] {
  const scene = SHOWCASE_SCENES[frame.scene];
  if (frame.typed < scene.request.length) return [{ ...frame, typed: frame.typed + 1 }, TYPE_MS];
  if (frame.steps === 0) return [{ ...frame, steps: 1 }, FIRST_STEP_MS];
  if (frame.steps === 1) return [{ ...frame, steps: 2 }, SECOND_STEP_MS];
  if (!frame.done) return [{ ...frame, done: true }, DONE_MS];
  return [{ scene: (frame.scene + 1) % SHOWCASE_SCENES.length, typed: 0, steps: 0, done: false }, NEXT_SCENE_MS];
}

export function Showcase() {
  const reduced = useReducedMotion();
  const [frame, setFrame] = useState<Frame>(() => (reduced ? complete(0) : { scene: 0, typed: 0, steps: 0, done: false }));

  useEffect(() => {
    if (reduced) {
      if (frame.scene !== 0 || !frame.done) setFrame(complete(0));
      return;
    }
    const [next, wait] = advance(frame);
    const timer = setTimeout(() => setFrame(next), wait);
    return () => clearTimeout(timer);
  }, [frame, reduced]);

  const scene = SHOWCASE_SCENES[frame.scene];
  const typing = frame.typed < scene.request.length;
  // Every earlier scene's change, and this one's once it is done.
  const shows = (index: number) => index < frame.scene || (index === frame.scene && frame.done);
  const changing = !typing && frame.steps > 0 && !frame.done;

  return (
    <div className="qm-showcase" aria-hidden="true" data-scene={frame.scene}>
      <div className="qm-showcase-chat">
        <div className="qm-showcase-bubble">
          {scene.request.slice(0, frame.typed)}
          {typing && <span className="qm-showcase-caret" />}
        </div>
        {scene.steps.slice(0, frame.steps).map((step, i) => {
          const finished = frame.done || i + 1 < frame.steps;
          return (
            <div key={step} className="qm-showcase-step" data-state={finished ? 'done' : 'running'}>
              {finished ? <Check size={12} /> : <span className="qm-spinner" />} {step}
            </div>
          );
        })}
        {frame.done && (
          <div className="qm-showcase-saved">
            <Check size={12} /> Saved, {scene.credits}
          </div>
        )}
        <div className="qm-showcase-composer">Describe a change…</div>
      </div>
      <div className={`qm-showcase-store${changing ? ' changing' : ''}`}>
        <div className="qm-showcase-window">aurora-coffee</div>
        <div className={`qm-showcase-header${shows(2) ? ' sticky' : ''}`}>
          <strong>Aurora</strong> <span>Shop</span> <span>Brew guides</span> <span>About</span>
          {shows(2) && <em className="qm-showcase-pin">stays on top</em>}
        </div>
        <div className="qm-showcase-hero">
          <small>{shows(0) ? 'New this week' : 'Summer edit'}</small>
          <b>{shows(0) ? 'Autumn blend is here' : 'Summer collection'}</b>
          <span className="qm-showcase-cta">Shop now</span>
        </div>
        <div className="qm-showcase-product">
          <span>House Espresso</span> <span>$18.00</span> <span className="qm-showcase-cta">Add to cart</span>
          {shows(1) && (
            <div className="qm-showcase-badges">
              <span>Free shipping</span> <span>30-day returns</span> <span>Secure checkout</span>
            </div>
          )}
        </div>
        <div className="qm-showcase-grid">
          <span /> <span /> <span /> <span />
        </div>
      </div>
      <div className="qm-showcase-dots">
        {SHOWCASE_SCENES.map((_, i) => (
          <span key={i} className={i === frame.scene ? 'current' : ''} />
        ))}
      </div>
    </div>
  );
}
