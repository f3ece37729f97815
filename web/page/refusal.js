// What the page says no with, wherever it is found: the core's refusals, the worker's and the
// bridge's alike carry their reason in words, shown as they are. `stopped`: the engine itself
// stopped, so that every request after is refused in the same words.
export class Refusal extends Error {
  constructor(reason, { stopped = false } = {}) {
    super(reason);
    this.stopped = stopped;
  }
}
