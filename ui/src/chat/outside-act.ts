// For tests: runs `f` as the page's own event listeners and frames run, outside
// any act() scope, with the act environment flag off meanwhile (so that a
// render it causes is not reported as an update outside act).
export async function outsideAct<T>(f: () => T | Promise<T>): Promise<T> {
  const env = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  const was = env.IS_REACT_ACT_ENVIRONMENT;
  env.IS_REACT_ACT_ENVIRONMENT = false;
  try {
    return await f();
  } finally {
    env.IS_REACT_ACT_ENVIRONMENT = was;
  }
}
