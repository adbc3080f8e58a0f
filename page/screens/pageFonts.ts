// When the page's fonts are ready to draw with. The web font's style sheet
// does not hold up the first paint: the document loads it with media "print"
// and switches it to "all" once it has loaded or failed, so the fonts it
// brings may start loading after the page is first drawn.
export async function pageFontsReady(doc: Document = document): Promise<void> {
  const pending = [...doc.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"][media="print"]')];
  await Promise.all(pending.map(settled));
  // A layout with every sheet applied starts the loads of the fonts they
  // name, so that the ready promise waits for those too.
  doc.documentElement.getBoundingClientRect();
  await doc.fonts?.ready;
}

function settled(link: HTMLLinkElement): Promise<void> {
  return new Promise((done) => {
    link.addEventListener("load", () => done(), { once: true });
    link.addEventListener("error", () => done(), { once: true });
  });
}
