// Puts an image on the clipboard as PNG, the one image type every program
// pastes: a PNG goes as it is, anything else is drawn and encoded again.

async function asPng(blob: Blob): Promise<Blob> {
  if (blob.type === "image/png") return blob;
  const bitmap = await createImageBitmap(blob).catch(() => {
    throw new Error("the image could not be decoded");
  });
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no canvas to draw on");
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  return new Promise((resolve, reject) =>
    canvas.toBlob((png) => (png ? resolve(png) : reject(new Error("the image could not be encoded"))), "image/png"),
  );
}

export async function copyImage(url: string): Promise<void> {
  const answer = await fetch(url);
  if (!answer.ok) throw new Error(`the file could not be read (${answer.status})`);
  const png = await asPng(await answer.blob());
  await navigator.clipboard.write([new ClipboardItem({ "image/png": png })]);
}
