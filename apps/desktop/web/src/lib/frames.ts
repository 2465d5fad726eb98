import { useEffect, useState } from 'react';

// Runs `job` in the task after the paint of the `frames`-th frame from now;
// answers a function that cancels it.
export function afterFrames(frames: number, job: () => void): () => void {
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const next = (left: number) => {
    frame = requestAnimationFrame(() => {
      if (left > 1) next(left - 1);
      else timer = setTimeout(job, 0);
    });
  };
  next(frames);
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

// False while a component's first frame is drawn, true from the task after
// that frame's paint: a screen mounts what can wait once what the merchant
// uses first shows, so no single render holds the main thread for long.
export function useAfterFirstFrame(): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    if (ready) return;
    return afterFrames(1, () => setReady(true));
  }, [ready]);
  return ready;
}
