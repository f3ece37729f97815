// A picture's width and height as its file's header says them, read before anything decodes
// it: PNG, JPEG, GIF, BMP and WebP. Null where the header says nothing this reads (the
// browser's decoder is then the judge).
export function pictureSize(bytes) {
  const b = new Uint8Array(bytes, 0, Math.min(bytes.byteLength, 1 << 20));
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const has = (n) => b.length >= n;
  const text = (at, s) => [...s].every((c, i) => b[at + i] === c.charCodeAt(0));
  if (has(24) && b[0] === 0x89 && text(1, 'PNG') && text(12, 'IHDR')) {
    return { width: view.getUint32(16), height: view.getUint32(20) };
  }
  if (has(10) && (text(0, 'GIF87a') || text(0, 'GIF89a'))) {
    return { width: view.getUint16(6, true), height: view.getUint16(8, true) };
  }
  if (has(26) && text(0, 'BM')) {
    return { width: Math.abs(view.getInt32(18, true)), height: Math.abs(view.getInt32(22, true)) };
  }
  if (has(30) && text(0, 'RIFF') && text(8, 'WEBP')) {
    if (text(12, 'VP8X')) return { width: 1 + (b[24] | (b[25] << 8) | (b[26] << 16)), height: 1 + (b[27] | (b[28] << 8) | (b[29] << 16)) };
    if (text(12, 'VP8L')) {
      const v = view.getUint32(21, true);
      return { width: 1 + (v & 0x3fff), height: 1 + ((v >>> 14) & 0x3fff) };
    }
    if (text(12, 'VP8 ')) return { width: view.getUint16(26, true) & 0x3fff, height: view.getUint16(28, true) & 0x3fff };
    return null;
  }
  if (has(4) && b[0] === 0xff && b[1] === 0xd8) {
    // The frame's header among the markers: a start of frame of any kind but the tables'.
    let at = 2;
    while (at + 9 < b.length) {
      if (b[at] !== 0xff) return null;
      const marker = b[at + 1];
      if (marker === 0xff) { at += 1; continue; }
      const length = view.getUint16(at + 2);
      if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
        return { width: view.getUint16(at + 7), height: view.getUint16(at + 5) };
      }
      at += 2 + length;
    }
  }
  return null;
}
