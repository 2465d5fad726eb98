import { useEffect, useRef } from 'react';

// Whether the component is still shown, for answers that arrive after it
// went away (they are dropped).
export function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
