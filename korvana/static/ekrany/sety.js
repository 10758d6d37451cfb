// Screen "Sety": a harmonic playing order of the analysed library tracks,
// with the transition into each track, and the way on to exporting it.
import { pasujaTonacje } from "./camelot.js";
import { el, ile, LICZBA, pobierz } from "./wspolne.js";

const OPIS =
  "Kolejność z przeanalizowanych utworów biblioteki: zgodne przejścia na kole Camelota, " +
  "tempo rosnące od najwolniejszego utworu, bez serii zgrzytów i bez zgrzytów pod koniec setu.";

// Beyond this tempo change a mix needs more than a DJ's ±6 % pitch range.
const NAJWIEKSZY_SKOK_TEMPA = 0.06;

// The transition from `a` into `b` in words: { tekst, zle }. What cannot be
// judged (an unknown key or tempo) is shown, never marked.
export function przejscie(a, b) {
  const tonacja = `${a.camelot} → ${b.camelot}`;
  const znane = a.bpm > 0 && b.bpm > 0;
  const tempo = znane ? `${LICZBA.format(a.bpm)} → ${LICZBA.format(b.bpm)} BPM` : "tempo nieznane";
  const powody = [];
  if (pasujaTonacje(a.camelot, b.camelot) === false) powody.push(`tonacja ${tonacja} nie pasuje harmonicznie`);
  const skok = znane ? Math.abs(b.bpm - a.bpm) / a.bpm : 0;
  if (skok > NAJWIEKSZY_SKOK_TEMPA) powody.push(`skok tempa ${tempo} (${Math.round(skok * 100)} %)`);
  return powody.length ? { tekst: powody.join("; "), zle: true } : { tekst: `${tonacja}, ${tempo}`, zle: false };
}

function _wiersz(w, nr, order) {
  const opis = nr === 0 ? { tekst: "początek setu", zle: false } : przejscie(order[nr - 1], w);
  return el(
    "tr",
    {},
    el("td", { class: "liczba" }, w.pos),
    el("td", { title: w.path }, w.file),
    el("td", {}, w.camelot),
    el("td", { class: "liczba" }, w.bpm > 0 ? w.bpm.toFixed(1) : "?"),
    el("td", { class: opis.zle ? "przejscie zle" : "przejscie", title: w.note }, opis.tekst),
  );
}

export function pokaz(element, { sygnal, przejdz }) {
  const stan = el("p", { id: "stan-setu", class: "opis" });
  const pominiete = el("p", { id: "pominiete-w-secie", class: "opis", hidden: true });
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
    pominiete.hidden = true;
    try {
      const { order, bez_analizy: bezAnalizy = 0 } = await pobierz("/api/order", { sygnal });
      tabela.replaceChildren(
        el("thead", {}, el("tr", {}, el("th", {}, "#"), el("th", {}, "Utwór"), el("th", {}, "Camelot"),
          el("th", {}, "BPM"), el("th", {}, "Przejście"))),
        el("tbody", {}, order.map(_wiersz)),
      );
      tabela.hidden = order.length === 0;
      eksportuj.disabled = order.length === 0;
      stan.textContent = order.length
        ? `Ułożono set z ${ile(order.length, "utworu", "utworów", "utworów")}.`
        : "Żaden utwór nie ma jeszcze analizy tempa i tonacji. Przeanalizuj utwory (Biblioteka → Szczegóły) " +
          "albo cały folder poleceniem „korvana analizuj FOLDER”, a potem ułóż set.";
      pominiete.textContent = `Pominięto ${ile(bezAnalizy, "utwór", "utwory", "utworów")} bez analizy tempa i tonacji — analizują się w tle.`;
      pominiete.hidden = bezAnalizy === 0;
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
    pominiete,
    tabela,
  );
}
