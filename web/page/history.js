// Undo and redo: two stacks of steps. What a step is, and how it is taken back, is its
// owner's: the page's steps write frames into rows, a preview's touch-ups restore pixels.
export class History {
  constructor() {
    this.clear();
  }

  clear() {
    this.undone = [];
    this.done = [];
  }

  get canUndo() { return this.done.length > 0; }
  get canRedo() { return this.undone.length > 0; }

  // A new step; what was undone can no longer be redone.
  push(step) {
    this.done.push(step);
    this.undone = [];
  }

  // The latest step taken back (`which` 'undo') or done again ('redo') by `take(step, which)`,
  // which may give the step that takes it back in turn (by default, the step itself). A take
  // that fails leaves the step where it was, and rethrows. Null: there was none.
  async step(which, take) {
    const [from, to] = which === 'undo' ? [this.done, this.undone] : [this.undone, this.done];
    const step = from.pop();
    if (!step) return null;
    let back;
    try {
      back = await take(step, which);
    } catch (e) {
      from.push(step);
      throw e;
    }
    to.push(back ?? step);
    return step;
  }
}
