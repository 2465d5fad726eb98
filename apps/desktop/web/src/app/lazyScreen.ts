import { createElement, type ComponentType } from 'react';

// A screen whose code is its own script file, fetched the first time it is
// drawn or asked for ahead: the home page starts without the workspace's
// editor, terminal and chat code. Unlike React.lazy, a screen fetched ahead
// draws at once, with no empty frame while Suspense waits a turn.
export interface LazyScreen<P extends object> {
  (props: P): React.ReactElement;
  preload: () => Promise<void>;
}

export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>): LazyScreen<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<void> | null = null;
  let failure: { error: unknown } | null = null;
  const preload = () =>
    (pending ??= load().then(
      (component) => {
        loaded = component;
        failure = null;
      },
      (error: unknown) => {
        // Drawn, the failure goes to the error boundary; asked again, it is fetched again.
        failure = { error };
        pending = null;
      },
    ));
  const Screen = (props: P) => {
    if (loaded) return createElement(loaded, props);
    if (failure) throw failure.error;
    throw preload();
  };
  return Object.assign(Screen, { preload });
}
