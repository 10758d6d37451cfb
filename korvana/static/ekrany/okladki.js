// Cover thumbnails loaded lazily: a thumbnail asks the server only once it has
// stayed in view for a moment (fast scrolling through 20,000 rows asks for
// nothing), a few at a time, and each picture is fetched once per screen.
// Tracks without a cover never ask, so no 404 reaches the console.

import { adres, el } from "./wspolne.js";

const CHWILA_MS = 120;
const NARAZ = 4;
const PAMIETANYCH = 400;

export function leniweOkladki() {
  const pamiec = new Map(); // rel -> object URL, or null when the file has no usable picture
  const czekajace = new Map(); // placeholder -> timer
  const obserwowane = new Set(); // rows scrolled away take their placeholders with them unannounced
  const kolejka = [];
  let pobierane = 0;
  let zniszczone = false;

  const zapamietaj = (rel, url) => {
    pamiec.set(rel, url);
    if (pamiec.size <= PAMIETANYCH) return;
    const [najstarszy, stary] = pamiec.entries().next().value;
    pamiec.delete(najstarszy);
    if (stary) URL.revokeObjectURL(stary);
  };

  const wstaw = (miejsce, url) => {
    if (url) miejsce.replaceChildren(el("img", { src: url, alt: "", decoding: "async" }));
  };

  async function pobierzUrl(rel) {
    if (pamiec.has(rel)) {
      const url = pamiec.get(rel);
      pamiec.delete(rel); // most recently used goes last
      pamiec.set(rel, url);
      return url;
    }
    let url = null;
    try {
      const odp = await fetch(adres("/api/cover", { file: rel }));
      if (odp.ok) url = URL.createObjectURL(await odp.blob());
    } catch {
      return null; // the connection is reported elsewhere; try again next time
    }
    if (zniszczone) {
      if (url) URL.revokeObjectURL(url);
      return null;
    }
    zapamietaj(rel, url);
    return url;
  }

  async function pompuj() {
    while (pobierane < NARAZ && kolejka.length) {
      const miejsce = kolejka.shift();
      if (!miejsce.isConnected) continue;
      pobierane++;
      pobierzUrl(miejsce.dataset.rel)
        .then((url) => wstaw(miejsce, url))
        .finally(() => {
          pobierane--;
          if (!zniszczone) pompuj();
        });
    }
  }

  const przestan = (miejsce) => {
    obserwator.unobserve(miejsce);
    obserwowane.delete(miejsce);
    clearTimeout(czekajace.get(miejsce));
    czekajace.delete(miejsce);
  };

  // Observed against the viewport, which is still clipped by the table's own
  // scroll box: only rows really on screen count.
  const obserwator = new IntersectionObserver((wpisy) => {
    for (const { target, isIntersecting } of wpisy) {
      clearTimeout(czekajace.get(target));
      czekajace.delete(target);
      if (!isIntersecting || !target.isConnected) continue;
      czekajace.set(
        target,
        setTimeout(() => {
          przestan(target);
          if (!target.isConnected) return;
          kolejka.push(target);
          pompuj();
        }, CHWILA_MS),
      );
    }
    for (const miejsce of obserwowane) if (!miejsce.isConnected) przestan(miejsce);
  });

  return {
    // The thumbnail of a track: its picture when known, else a neutral note
    // that turns into the picture once it has been in view for a moment.
    miejsce(wiersz) {
      const miejsce = el("span", { class: "okladka", "aria-hidden": "true" }, "♪");
      if (!wiersz.has_cover) return miejsce;
      const url = pamiec.get(wiersz.rel);
      if (url) wstaw(miejsce, url);
      else if (url === undefined) {
        miejsce.dataset.rel = wiersz.rel;
        obserwowane.add(miejsce);
        obserwator.observe(miejsce);
      }
      return miejsce;
    },

    pobierzUrl: (wiersz) => (wiersz.has_cover ? pobierzUrl(wiersz.rel) : Promise.resolve(null)),

    zniszcz() {
      zniszczone = true;
      obserwator.disconnect();
      obserwowane.clear();
      for (const t of czekajace.values()) clearTimeout(t);
      for (const url of pamiec.values()) if (url) URL.revokeObjectURL(url);
      pamiec.clear();
    },
  };
}
