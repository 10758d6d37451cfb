// The "Rekordbox" part of the Export screen: a collection XML from Rekordbox
// read back (by upload or by path), what came of it, what Rekordbox and the
// analysis disagree on, and forgetting what was remembered.
import { el, ile, pobierz, potwierdz, pokazSukces, wyslij } from "./wspolne.js";

function _podsumowanie(odp) {
  const linie = [
    el("p", {},
      `Wczytano ${ile(odp.w_xml, "utwór", "utwory", "utworów")} z XML: dopasowano ${odp.dopasowane}, ` +
        `z ręczną pracą (hot cue, kolor, ocena, odtworzenia, komentarz) ${odp.z_reczna_praca}.`),
  ];
  if (odp.cue_korvany_pominiete)
    linie.push(el("p", { class: "opis" },
      `Pominięto ${ile(odp.cue_korvany_pominiete, "automatyczne cue", "automatyczne cue", "automatycznych cue")} ` +
        "Korvany (intro, drop, outro) — przy eksporcie policzą się od nowa."));
  if (odp.plik_korvany)
    linie.push(el("p", { class: "opis" },
      "To plik wyeksportowany przez Korvanę, nie przez Rekordboxa — jego siatka i automatyczne cue nie zostały wzięte."));
  if (odp.nieodnalezionych) {
    const reszta = odp.nieodnalezionych - odp.nieodnalezione.length;
    linie.push(
      el("p", {}, `Nie odnaleziono w bibliotece: ${ile(odp.nieodnalezionych, "utwór", "utwory", "utworów")}.`),
      el("ul", { class: "nieodnalezione" }, odp.nieodnalezione.map((n) => el("li", {}, n)),
        reszta > 0 ? el("li", { class: "opis" }, `… i ${ile(reszta, "kolejny", "kolejne", "kolejnych")}`) : null),
    );
  }
  return linie;
}

export function sekcjaRekordboxa({ sygnal }) {
  const wynik = el("div", { id: "wynik-rekordboxa", role: "status" });
  const przeglad = el("div", { id: "przeglad-rekordboxa" });
  const plik = el("input", { id: "plik-rekordboxa", type: "file", accept: ".xml,text/xml" });
  const sciezka = el("input", { id: "sciezka-rekordboxa", type: "text", placeholder: "~/Muzyka/rekordbox.xml", size: 40 });
  const doZapomnienia = el("input", { id: "zapomnij-plik", type: "text", placeholder: "nazwa pliku", size: 30 });

  async function wczytaj(opis, zapytanie) {
    wynik.replaceChildren(el("p", { class: "opis" }, opis));
    try {
      wynik.replaceChildren(..._podsumowanie(await zapytanie()));
      odswiez();
    } catch {
      wynik.replaceChildren(); // the error is already on screen
    }
  }

  async function zapomnij(file) {
    const wszystko = file === undefined;
    const tak = await potwierdz({
      tytul: wszystko ? "Zapomnieć wszystko, co wczytano z Rekordboxa?" : `Zapomnieć dane Rekordboxa dla „${file}”?`,
      tresc: "Hot cue, kolory, oceny i siatki z Rekordboxa nie wrócą przy następnym eksporcie, dopóki nie wczytasz kolekcji ponownie.",
      tak: "Zapomnij",
    });
    if (!tak) return;
    try {
      const odp = await wyslij("/api/rekordbox/zapomnij", wszystko ? { wszystko: true } : { file }, { sygnal });
      pokazSukces(`Zapomniano ${ile(odp.usunietych, "wpis", "wpisy", "wpisów")}.`);
      odswiez();
    } catch {
      // the error is already on screen
    }
  }

  async function odswiez() {
    let z;
    try {
      z = await pobierz("/api/rekordbox/zavu", { sygnal, cicho: true });
    } catch {
      return;
    }
    if (!z.utworow) {
      przeglad.replaceChildren(el("p", { class: "opis" }, "Nic jeszcze nie wczytano z Rekordboxa."));
      return;
    }
    const wiersze = z.rozbieznosci.map((r) =>
      el("tr", {},
        el("td", {}, r.file), el("td", {}, r.pole), el("td", {}, String(r.nasze)), el("td", {}, String(r.rekordbox)),
        el("td", {}, r.polowa_lub_podwojenie ? "połowa / podwojenie" : ""),
        el("td", {}, el("button", { type: "button", class: "przycisk", onclick: () => zapomnij(r.file) }, "Zapomnij"))));
    przeglad.replaceChildren(
      el("p", {},
        `Zapamiętane z Rekordboxa: ${ile(z.utworow, "utwór", "utwory", "utworów")}, ` +
          `${ile(z.hot_cue, "hot cue", "hot cue", "hot cue")}, z kolorem ${z.z_kolorem}, z oceną ${z.z_ocena}, ` +
          `ze zmiennym tempem ${z.zmienne_tempo}.`),
      z.rozbieznosci_razem
        ? el("div", {},
          el("h3", {}, `Rozbieżności z analizą Korvany (${z.rozbieznosci_razem})`),
          el("table", { id: "rozbieznosci" },
            el("thead", {}, el("tr", {}, ["Plik", "Pole", "Korvana", "Rekordbox", "", ""].map((n) => el("th", {}, n)))),
            el("tbody", {}, wiersze)),
          z.rozbieznosci_razem > z.rozbieznosci.length
            ? el("p", { class: "opis" }, `Pokazano pierwsze ${z.rozbieznosci.length}.`) : null)
        : el("p", { class: "opis" }, "Tempo i tonacja z Rekordboxa zgadzają się z analizą Korvany."),
    );
  }

  const zPliku = el("form", { class: "eksport-formularz", id: "rekordbox-plik" },
    el("label", {}, "Kolekcja XML ", plik), el("button", { class: "przycisk glowny", type: "submit" }, "Wczytaj plik"));
  zPliku.addEventListener("submit", (z) => {
    z.preventDefault();
    const f = plik.files[0];
    if (!f) return;
    const dane = new FormData();
    dane.append("file", f, f.name);
    wczytaj(`Wczytuję ${f.name}…`, () => wyslij("/api/rekordbox/wczytaj", dane, { sygnal }));
  });
  const zeSciezki = el("form", { class: "eksport-formularz", id: "rekordbox-sciezka" },
    el("label", {}, "albo ścieżka ", sciezka), el("button", { class: "przycisk", type: "submit" }, "Wczytaj ze ścieżki"));
  zeSciezki.addEventListener("submit", (z) => {
    z.preventDefault();
    if (sciezka.value.trim())
      wczytaj("Wczytuję…", () => wyslij("/api/rekordbox/wczytaj-sciezke", { path: sciezka.value }, { sygnal }));
  });
  const zapominanie = el("form", { class: "eksport-formularz", id: "rekordbox-zapomnij" },
    el("label", {}, "Zapomnij plik ", doZapomnienia), el("button", { class: "przycisk", type: "submit" }, "Zapomnij"),
    el("button", { class: "przycisk niebezpieczny", type: "button", onclick: () => zapomnij() }, "Zapomnij wszystko"));
  zapominanie.addEventListener("submit", (z) => {
    z.preventDefault();
    if (doZapomnienia.value.trim()) zapomnij(doZapomnienia.value.trim());
  });

  odswiez();
  return el("section", { id: "rekordbox", class: "sekcja" },
    el("h2", {}, "Rekordbox"),
    el("p", { class: "opis" },
      "Wczytaj kolekcję wyeksportowaną z Rekordboxa (Plik → Eksportuj kolekcję w formacie xml). Hot cue, kolory, oceny, " +
        "liczby odtworzeń, komentarze i poprawiona siatka wrócą przy każdym następnym eksporcie — Twoja praca wygrywa, " +
        "analiza Korvany tylko uzupełnia puste miejsca."),
    zPliku, zeSciezki, wynik, przeglad, zapominanie);
}
