// "react" for the interface: Preact through its compat layer, plus act() for
// the tests (preact/compat leaves it to preact/test-utils).
export * from "preact/compat";
export { default } from "preact/compat";
export { act } from "preact/test-utils";
