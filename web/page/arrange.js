// An animation's frames put in another order, as the editor's animation tools do it: a frame
// duplicated (its copy after it, the frames after it moved on by one, the last let go, for an
// animation keeps its count), moved earlier or later (changing places with its neighbour),
// or the whole animation reversed. Each gives the frames in their new order and where the
// frame that was worked on now is.
export const ARRANGEMENTS = ['duplicate', 'earlier', 'later', 'reverse'];

export function arranged(frames, at, how) {
  const out = frames.slice();
  const last = frames.length - 1;
  switch (how) {
    case 'duplicate':
      if (at >= last) return null;
      out.splice(at + 1, 0, frames[at]);
      out.length = frames.length;
      return { frames: out, at: at + 1 };
    case 'earlier':
    case 'later': {
      const to = how === 'earlier' ? at - 1 : at + 1;
      if (to < 0 || to > last) return null;
      [out[at], out[to]] = [out[to], out[at]];
      return { frames: out, at: to };
    }
    case 'reverse':
      return { frames: out.reverse(), at: last - at };
    default:
      return null;
  }
}
