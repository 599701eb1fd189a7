// A page's state in one place. The value changes only through the page's
// reducer (its rules, pure, in a plain module with tests of their own); the
// component renders from it, and code that awaits reads it through get(): the
// state as it is now, not as it was in the render that began the wait. No copy
// of the state is kept aside for callbacks to read.
import { useState, useSyncExternalStore } from "react";

export type Store<S, A> = {
  get: () => S;
  dispatch: (action: A) => void;
  subscribe: (listener: () => void) => () => void;
};

export function createStore<S, A>(reduce: (state: S, action: A) => S, initial: S): Store<S, A> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    dispatch(action) {
      const next = reduce(state, action);
      if (next === state) return;
      state = next;
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

// The state of a store the component holds elsewhere; it renders at each change.
export const useStoreState = <S, A>(store: Store<S, A>): S => useSyncExternalStore(store.subscribe, store.get);

// A store of the component's own, made at its first render.
export function usePageStore<S, A>(reduce: (state: S, action: A) => S, init: () => S): [S, Store<S, A>] {
  const [store] = useState(() => createStore(reduce, init()));
  return [useStoreState(store), store];
}

// A reducer for state whose fields are set as they are: an action names the
// fields it replaces; one that changes nothing leaves the state (and the page) alone.
export function patch<S extends object>(state: S, fields: Partial<S>): S {
  for (const k of Object.keys(fields) as (keyof S)[]) if (!Object.is(state[k], fields[k])) return { ...state, ...fields };
  return state;
}
