// The one Node function the build's configuration uses (reading the project's
// version); the page itself has no Node types.
declare module "node:fs" {
  export function readFileSync(path: URL, encoding: "utf8"): string;
}
