// Sizes the project page lays its panes out by: an element's box, measured again whenever it
// changes, and the window's height.
//
//   const [rowRef, row] = useBoxSize<HTMLDivElement>();   // <div ref={rowRef} />; row.w, row.h
//   const winH = useWindowHeight();

import { useEffect, useRef, useState } from 'react';

/** The size of an element, measured again whenever it changes. */
export function useBoxSize<T extends HTMLElement>(): [(el: T | null) => void, { w: number; h: number }] {
  const [size, setSize] = useState({ w: 0, h: 0 });
  const observer = useRef<ResizeObserver | null>(null);
  const ref = (el: T | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!el) return;
    const measure = () => setSize((s) => (s.w === el.clientWidth && s.h === el.clientHeight ? s : { w: el.clientWidth, h: el.clientHeight }));
    measure();
    observer.current = new ResizeObserver(measure);
    observer.current.observe(el);
  };
  return [ref, size];
}

/** The window's inner height, followed through resizes (800 where there is no window). */
export function useWindowHeight(): number {
  const [winH, setWinH] = useState(() => globalThis.innerHeight ?? 800);
  useEffect(() => {
    const on = () => setWinH(globalThis.innerHeight);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return winH;
}
