// The library screen's rows follow the library: while the screen is shown and
// the tab is visible, the server is asked every few seconds what changed since
// the version of the last answer, and only the changed rows come back (an
// analysis landed, tags written, a file added or gone). A server that cannot
// be reached changes nothing on screen; the next round tries again.

import { pobierz } from "./wspolne.js";

const CO_ILE_MS = 3000;

// wersja(): the version of the rows on screen, or null while there are none.
// naZmiane(wiersze, usuniete, wersja): changed rows and the rel of rows gone.
// naPelne(): the server cannot answer from that version; reload the listing.
export function zmianyBiblioteki({ sygnal, wersja, naZmiane, naPelne }) {
  let czasomierz = 0;
  let wToku = false;

  async function sprawdz() {
    czasomierz = 0;
    if (wToku) return;
    wToku = true;
    const od = wersja();
    if (od != null && !document.hidden) {
      try {
        const z = await pobierz("/api/tracks/zmiany", { parametry: { od }, cicho: true, sygnal });
        // The rows on screen may have been reloaded meanwhile: this answer is about older ones.
        if (wersja() === od) {
          if (z.pelne) await naPelne();
          else if (z.tracks.length || z.usuniete.length || z.wersja !== od) naZmiane(z.tracks, z.usuniete, z.wersja);
        }
      } catch {
        // Unreachable or refused: keep what is shown.
      }
    }
    wToku = false;
    planuj();
  }

  function planuj() {
    if (sygnal?.aborted || document.hidden || czasomierz) return;
    czasomierz = setTimeout(sprawdz, CO_ILE_MS);
  }

  // A hidden tab asks nothing; coming back it asks at once.
  const naWidocznosc = () => {
    if (!document.hidden && !czasomierz) sprawdz();
  };
  document.addEventListener("visibilitychange", naWidocznosc);
  sygnal?.addEventListener("abort", () => {
    clearTimeout(czasomierz);
    document.removeEventListener("visibilitychange", naWidocznosc);
  });
  planuj();
}
