// Screen "Sety": a harmonic playing order of the analysed library tracks,
// with the transition into each track, and the way on to exporting it.
import { el, pobierz } from "./wspolne.js";

const OPIS =
  "Kolejność z przeanalizowanych utworów biblioteki: zgodne przejścia na kole Camelota, " +
  "tempo rosnące od najwolniejszego utworu, bez serii zgrzytów i bez zgrzytów pod koniec setu.";

function _wiersz(w) {
  return el(
    "tr",
    {},
    el("td", { class: "liczba" }, w.pos),
    el("td", { title: w.path }, w.file),
    el("td", {}, w.camelot),
    el("td", { class: "liczba" }, w.bpm > 0 ? w.bpm.toFixed(1) : "?"),
    el("td", { class: "przejscie" }, w.note === "start" ? "początek setu" : w.note),
  );
}

export function pokaz(element, { sygnal, przejdz }) {
  const stan = el("p", { id: "stan-setu", class: "opis" });
  const tabela = el("table", { id: "kolejnosc", hidden: true });
  const eksportuj = el(
    "button",
    { class: "przycisk", type: "button", disabled: true, onclick: () => przejdz("eksport", { kolejnosc: "set" }) },
    "Eksportuj ten set…",
  );
  const uloz = el("button", { class: "przycisk glowny", type: "button" }, "Ułóż set");

  uloz.addEventListener("click", async () => {
    uloz.disabled = true;
    stan.textContent = "Układam set…";
    try {
      const { order } = await pobierz("/api/order", { sygnal });
      tabela.replaceChildren(
        el("thead", {}, el("tr", {}, el("th", {}, "#"), el("th", {}, "Utwór"), el("th", {}, "Camelot"),
          el("th", {}, "BPM"), el("th", {}, "Przejście"))),
        el("tbody", {}, order.map(_wiersz)),
      );
      tabela.hidden = order.length === 0;
      eksportuj.disabled = order.length === 0;
      stan.textContent = order.length
        ? `Ułożono set z ${order.length} ${order.length === 1 ? "utworu" : "utworów"}.`
        : "Żaden utwór nie ma jeszcze analizy tempa i tonacji. Przeanalizuj utwory (Biblioteka → Szczegóły) " +
          "albo cały folder poleceniem „korvana analizuj FOLDER”, a potem ułóż set.";
    } catch {
      stan.textContent = ""; // the error is already on screen
    } finally {
      uloz.disabled = false;
    }
  });

  element.replaceChildren(
    el("h1", {}, "Sety"),
    el("p", { class: "opis" }, OPIS),
    el("div", { class: "sety-przyciski" }, uloz, eksportuj),
    stan,
    tabela,
  );
}
