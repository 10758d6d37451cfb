// A table that keeps only the rows in view (plus a small margin) in the page,
// so tens of thousands of rows scroll as smoothly as ten. Rows have one fixed
// height; the body is as tall as all rows together and each row present is
// placed at its own offset. Sorting is the caller's: a header click calls
// naSortuj(id), and pokazSortowanie() marks the column.
//
//   const t = tabelaWirtualna({ kolumny, wysokoscWiersza: 44, etykieta: "Utwory", naSortuj });
//   kolumny: [{ id, naglowek, komorka: (wiersz) => Node|string, tytul?: (wiersz) => string, sortowalna?, etykieta? }]
//   t.ustaw(wiersze)  shows a new list;  t.wiersz(element) gives the row of a clicked element.

import { el } from "./wspolne.js";

export function tabelaWirtualna({
  kolumny,
  wysokoscWiersza,
  etykieta,
  zapas = 6,
  naSortuj = () => {},
  klasaWiersza = () => "",
  pustyTekst = () => "Brak wierszy.",
}) {
  const naglowki = el(
    "div",
    { class: "naglowki", role: "row", "aria-rowindex": 1 },
    kolumny.map((k) =>
      el(
        "div",
        { class: "komorka", role: "columnheader", "data-kolumna": k.id, "aria-label": k.etykieta },
        k.sortowalna ? el("button", { type: "button", onclick: () => naSortuj(k.id) }, k.naglowek) : k.naglowek,
      ),
    ),
  );
  const cialo = el("div", { class: "cialo", role: "rowgroup" });
  const nic = el("div", { class: "nic", hidden: true });
  const pudlo = el("div", { class: "tabela-utworow", role: "table", "aria-label": etykieta }, naglowki, cialo, nic);

  let wiersze = [];
  const obecne = new Map(); // row number -> element in the page
  let zaplanowane = 0;

  function zbuduj(nr) {
    const w = wiersze[nr];
    const klasa = klasaWiersza(w);
    const wezel = el(
      "div",
      { class: klasa ? `wiersz ${klasa}` : "wiersz", role: "row", tabindex: 0, "aria-rowindex": nr + 2, "data-nr": nr },
      kolumny.map((k) => el("div", { class: `komorka k-${k.id}`, role: "cell", title: k.tytul?.(w) }, k.komorka(w))),
    );
    wezel.style.transform = `translateY(${nr * wysokoscWiersza}px)`;
    return wezel;
  }

  function rysuj() {
    zaplanowane = 0;
    const gora = Math.max(0, pudlo.scrollTop - naglowki.offsetHeight);
    const od = Math.max(0, Math.floor(gora / wysokoscWiersza) - zapas);
    const doNr = Math.min(wiersze.length, Math.ceil((gora + pudlo.clientHeight) / wysokoscWiersza) + zapas);
    for (const [nr, wezel] of obecne) {
      if (nr < od || nr >= doNr) {
        wezel.remove();
        obecne.delete(nr);
      }
    }
    const nowe = document.createDocumentFragment();
    for (let nr = od; nr < doNr; nr++) {
      if (obecne.has(nr)) continue;
      const wezel = zbuduj(nr);
      obecne.set(nr, wezel);
      nowe.append(wezel);
    }
    cialo.append(nowe);
  }

  const zaplanuj = () => {
    if (!zaplanowane) zaplanowane = requestAnimationFrame(rysuj);
  };
  pudlo.addEventListener("scroll", zaplanuj, { passive: true });
  const obserwator = new ResizeObserver(zaplanuj);
  obserwator.observe(pudlo);

  return {
    element: pudlo,

    // Shows `nowe` (already filtered and sorted). The scroll position stays,
    // so a refresh or a removed row does not throw the user back to the top.
    ustaw(nowe) {
      wiersze = nowe;
      for (const wezel of obecne.values()) wezel.remove();
      obecne.clear();
      cialo.style.height = `${wiersze.length * wysokoscWiersza}px`;
      pudlo.setAttribute("aria-rowcount", String(wiersze.length + 1));
      nic.hidden = wiersze.length > 0;
      if (!wiersze.length) nic.textContent = pustyTekst();
      rysuj();
    },

    pokazSortowanie(id, rosnaco) {
      for (const naglowek of naglowki.children) {
        if (naglowek.dataset.kolumna === id) naglowek.setAttribute("aria-sort", rosnaco ? "ascending" : "descending");
        else naglowek.removeAttribute("aria-sort");
      }
    },

    // The row shown by `wezel` (or one of its descendants), or undefined.
    wiersz(wezel) {
      const w = wezel?.closest?.(".wiersz");
      return w && pudlo.contains(w) ? wiersze[Number(w.dataset.nr)] : undefined;
    },

    // Calls fn(row, element) for every row now in the page.
    dlaObecnych(fn) {
      for (const [nr, wezel] of obecne) fn(wiersze[nr], wezel);
    },

    przewinDoGory() {
      pudlo.scrollTop = 0;
    },

    zniszcz() {
      obserwator.disconnect();
      cancelAnimationFrame(zaplanowane);
    },
  };
}
