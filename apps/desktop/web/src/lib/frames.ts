import { useEffect, useState } from 'react';

// False while a component's first frame is drawn, true from the task after
// that frame's paint: a screen mounts what can wait once what the merchant
// uses first shows, so no single render holds the main thread for long.
export function useAfterFirstFrame(): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    if (ready) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setReady(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [ready]);
  return ready;
}
