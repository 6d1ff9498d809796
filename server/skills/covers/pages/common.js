// Shared pieces of the cover pages: a seeded random source and a still film contract, so a cover
// is the same picture whenever it is drawn.
export function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let r = Math.imul(s ^ (s >>> 15), 1 | s);
    r = (r + Math.imul(r ^ (r >>> 7), 61 | r)) ^ r;
    return ((r ^ (r >>> 14)) >>> 0) / 4294967296;
  };
}

// Sprinkles film grain over a canvas that covers the page.
export function grain(canvas, seed, amount) {
  const ctx = canvas.getContext('2d');
  const img = ctx.createImageData(canvas.width, canvas.height);
  const rnd = seeded(seed);
  for (let i = 0; i < img.data.length; i += 4) {
    const v = rnd() * 255;
    img.data[i] = img.data[i + 1] = img.data[i + 2] = v;
    img.data[i + 3] = rnd() * amount;
  }
  ctx.putImageData(img, 0, 0);
}

export function still(draw) {
  draw();
  window.film = { duration: 1, width: 1280, height: 720, ready: document.fonts.ready, frame() {} };
}
