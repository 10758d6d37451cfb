// Screen "Eksport": the library (or its harmonic set order) as a Rekordbox
// XML collection, a Serato crate or an M3U8 playlist, and where it landed.
import { sekcjaRekordboxa } from "./rekordbox_import.js";
import { el, ile, odmiana, wyslij } from "./wspolne.js";

const CELE = [
  ["rekordbox", "Rekordbox (XML z siatką, cue i hot cue)"],
  ["serato", "Serato (skrzynka)"],
  ["m3u8", "Playlista M3U8"],
];

function _wynik(cel, odp) {
  const linie = [el("p", {}, `Zapisano ${ile(odp.count, "utwór", "utwory", "utworów")}. Plik: `, el("code", { class: "sciezka" }, odp.path))];
  if (cel === "serato" && odp.paths.length > 1)
    linie.push(el("p", {}, "Skrzynki na innych dyskach: ", odp.paths.slice(1).map((p) => el("code", {}, p, " "))));
  if (cel === "rekordbox") {
    linie.push(el("p", { class: "opis" }, "W Rekordboxie wskaż ten plik jako „rekordbox xml” w ustawieniach bazy danych."));
    if (odp.bez_analizy)
      linie.push(el("p", { class: "opis" },
        `${ile(odp.bez_analizy, "utwór", "utwory", "utworów")} bez analizy w Korvanie — ` +
          `${odmiana(odp.bez_analizy, "trafił", "trafiły", "trafiło")} bez siatki, ` +
          `Rekordbox ${odmiana(odp.bez_analizy, "przeanalizuje go", "przeanalizuje je", "przeanalizuje je")} sam.`));
  }
  for (const uwaga of odp.uwagi ?? []) linie.push(el("p", { class: "opis" }, uwaga));
  for (const kopia of odp.kopie ?? [])
    linie.push(el("p", { class: "opis" }, "Poprzedni plik o tej nazwie nie był z Korvany — zachowano go jako: ",
      el("code", {}, kopia)));
  return linie;
}

export function pokaz(element, { parametry, sygnal }) {
  const cel = el("select", { id: "cel-eksportu" }, CELE.map(([w, opis]) => el("option", { value: w }, opis)));
  const nazwa = el("input", { id: "nazwa-eksportu", type: "text", placeholder: "jak folder biblioteki", size: 30 });
  const kolejnosc = el(
    "select",
    { id: "kolejnosc-eksportu" },
    el("option", { value: "nazwy" }, "po nazwach plików"),
    el("option", { value: "set" }, "w kolejności setu (harmonicznie)"),
  );
  kolejnosc.value = parametry.get("kolejnosc") === "set" ? "set" : "nazwy";
  const wynik = el("div", { id: "wynik-eksportu", role: "status" });
  const przycisk = el("button", { class: "przycisk glowny", type: "submit" }, "Eksportuj");

  const formularz = el(
    "form",
    { class: "eksport-formularz" },
    el("label", {}, "Dokąd ", cel),
    el("label", {}, "Nazwa ", nazwa),
    el("label", {}, "Kolejność ", kolejnosc),
    przycisk,
  );
  formularz.addEventListener("submit", async (zdarzenie) => {
    zdarzenie.preventDefault();
    przycisk.disabled = true;
    wynik.replaceChildren(el("p", { class: "opis" }, "Eksportuję…"));
    try {
      const odp = await wyslij("/api/export", { target: cel.value, name: nazwa.value, order: kolejnosc.value }, { sygnal });
      wynik.replaceChildren(..._wynik(cel.value, odp));
    } catch {
      wynik.replaceChildren(); // the error is already on screen
    } finally {
      przycisk.disabled = false;
    }
  });

  element.replaceChildren(
    el("h1", {}, "Eksport"),
    el("p", { class: "opis" },
      "Cała biblioteka trafia do jednego pliku. Rekordbox dostaje tempo, tonację, siatkę z pierwszą „jedynką”, " +
      "cue intro/drop/outro i Twoje hot cue — przesunięte na oś czasu Rekordboxa. Używane są tylko gotowe analizy."),
    formularz,
    wynik,
    sekcjaRekordboxa({ sygnal }),
  );
}
