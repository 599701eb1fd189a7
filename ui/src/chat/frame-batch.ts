// Gathers events and hands them over once per animation frame, in arrival
// order, so a burst of streamed tokens costs one render per frame. An event
// for which `now` holds (the end of a turn) hands over what waits at once,
// itself included: the answer's last words are then in place in the task that
// brought the end, not a frame or more later. Where `join` makes one item of
// the last waiting and a new one (a streamed answer's tokens), what waits
// stays one item however many arrive.
import { useCallback, useEffect, useRef } from "react";
import { flushSync } from "react-dom";

// Work waiting for the next animation frame, all of it run in one callback:
// the state updates it makes are then rendered together, once, rather than
// once per callback (a streamed answer's new events and its renderer's own
// follow-up would otherwise each render the page in the same frame).
const waiting: (() => void)[] = [];
let frame: number | null = null;

function runFrame() {
  frame = null;
  for (const f of waiting.splice(0)) {
    try {
      f();
    } catch (err) {
      console.error(err);
    }
  }
}

// Runs `f` in the next animation frame; the returned function cancels it.
export function onNextFrame(f: () => void): () => void {
  const entry = () => f();
  waiting.push(entry);
  if (frame === null) frame = requestAnimationFrame(runFrame);
  return () => {
    const i = waiting.indexOf(entry);
    if (i >= 0) waiting.splice(i, 1);
  };
}

// Whether a render under way is the one that hands over the end of a turn at
// once (see useFrameBatch): such a render does only what shows what arrived,
// and leaves the rest to the frames after it.
let urgentRender = false;
export function inUrgentRender(): boolean {
  return urgentRender;
}

export function useFrameBatch<T>(
  flush: (items: T[]) => void,
  now?: (item: T) => boolean,
  join?: (last: T, item: T) => T | null,
): (item: T) => void {
  const queue = useRef<T[]>([]);
  const cancel = useRef<(() => void) | null>(null);
  const handler = useRef(flush);
  handler.current = flush;
  const urgent = useRef(now);
  urgent.current = now;
  const joiner = useRef(join);
  joiner.current = join;

  useEffect(() => () => cancel.current?.(), []);

  return useCallback((item: T) => {
    const q = queue.current;
    const joined = q.length > 0 && joiner.current ? joiner.current(q[q.length - 1], item) : null;
    if (joined !== null) q[q.length - 1] = joined;
    else q.push(item);
    const hand = () => {
      cancel.current = null;
      const items = queue.current;
      queue.current = [];
      handler.current(items);
    };
    if (urgent.current?.(item)) {
      cancel.current?.();
      // rendered now: left to the scheduler, an update from an event listener
      // is rendered in a task of its own, often after the next paint
      urgentRender = true;
      try {
        flushSync(hand);
      } finally {
        urgentRender = false;
      }
    } else if (cancel.current === null) cancel.current = onNextFrame(hand);
  }, []);
}
