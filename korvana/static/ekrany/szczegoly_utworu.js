// The detail view of one track in a dialog: every analysis with the flags that
// ask for a check by ear, its integrity, and one click to analyse it afresh.
// Any screen opens it with otworzSzczegoly(rel) (the library-relative path).
import { otworzEdytorSiatki } from "./edytor_siatki.js";
import { el, mmss, pobierz, wyslij } from "./wspolne.js";

// Below these confidences the DJ should check by ear.
const PROG_TEMPA = 0.25;
const PROG_SIATKI = 0.25;
const PROG_TONACJI = 0.4;
const PROG_TAKTU = 0.3;

const liczba = (x, miejsc = 1) => (typeof x === "number" && Number.isFinite(x) ? x.toFixed(miejsc) : "—");

const czas = (s) => mmss(s, { dziesiate: true, brak: "—" });

function _sekcja(tytul, wiersze, flagi = []) {
  return el(
    "section",
    { class: "szczegoly-sekcja", "data-sekcja": tytul },
    el("h3", {}, tytul),
    el("dl", {}, wiersze.filter(Boolean).flatMap(([nazwa, wartosc]) => [el("dt", {}, nazwa), el("dd", {}, wartosc)])),
    flagi.filter(Boolean).map((f) => el("p", { class: "flaga-ucha" }, `⚠ ${f}`)),
  );
}

function _tempoITonacja(h) {
  if (!h) return _sekcja("Tempo i tonacja", [["Wynik", "brak analizy"]]);
  const przeanalizowany = h.bpm > 0 || (h.key && h.key !== "?");
  return _sekcja(
    "Tempo i tonacja",
    [
      ["Tempo", h.bpm > 0 ? `${liczba(h.bpm)} BPM (pewność ${liczba(h.confidence_bpm, 2)})` : "nieznane"],
      ["Tonacja", h.key && h.key !== "?" ? `${h.key} · ${h.camelot} (pewność ${liczba(h.confidence_key, 2)})` : "nieznana"],
      h.key_alt ? ["Druga możliwość", h.key_alt] : null,
    ],
    [
      !przeanalizowany ? "utwór za krótki albo cichy — bez tempa i tonacji" : null,
      h.bpm > 0 && h.confidence_bpm < PROG_TEMPA ? "tempo niepewne — sprawdź uchem" : null,
      h.key && h.key !== "?" && h.confidence_key < PROG_TONACJI ? "tonacja niepewna — sprawdź uchem" : null,
    ],
  );
}

function _jakosc(q) {
  if (!q) return _sekcja("Jakość dźwięku", [["Wynik", "brak analizy"]]);
  const ocena = { ok: "dobra", warn: "do sprawdzenia", bad: "słaba" }[q.grade] ?? q.grade ?? "—";
  return _sekcja("Jakość dźwięku", [
    ["Ocena", ocena],
    ["Werdykt", q.verdict ?? "—"],
    q.cutoff_hz ? ["Pasmo do", `${Math.round(q.cutoff_hz)} Hz`] : null,
    q.bitrate_kbps ? ["Bitrate", `${q.bitrate_kbps} kb/s`] : null,
    q.effective_bits ? ["Rzeczywista głębia", `${q.effective_bits} bit`] : null,
  ]);
}

function _glosnosc(l) {
  if (!l) return _sekcja("Głośność", [["Wynik", "brak pomiaru"]]);
  const cisza = l.integrated_lufs === null && l.loudness_range_lu !== null;
  return _sekcja("Głośność", [
    ["Głośność zintegrowana", cisza ? "cisza" : `${liczba(l.integrated_lufs)} LUFS`],
    ["Szczyt rzeczywisty", `${liczba(l.true_peak_dbtp)} dBTP`],
    ["Zakres głośności", `${liczba(l.loudness_range_lu)} LU`],
    ["ReplayGain", `${l.gain_db > 0 ? "+" : ""}${liczba(l.gain_db, 2)} dB`],
  ]);
}

function _siatka(c) {
  if (!c) return _sekcja("Siatka i punkty", [["Wynik", "brak analizy"]]);
  return _sekcja(
    "Siatka i punkty",
    [
      c.bpm_siatki ? ["Tempo siatki", `${liczba(c.bpm_siatki, 2)} BPM (pewność ${liczba(c.pewnosc_siatki, 2)})`] : ["Siatka", "brak"],
      c.tryb_siatki ? ["Rodzaj siatki", c.tryb_siatki] : null,
      ["Pierwsze uderzenie", czas(c.first_beat_s)],
      ["Koniec intro", czas(c.intro_end_s)],
      c.drop_s !== null && c.drop_s !== undefined ? ["Drop", czas(c.drop_s)] : null,
      ["Początek outro", czas(c.outro_start_s)],
    ],
    [
      c.bpm_siatki && c.pewnosc_siatki < PROG_SIATKI ? "siatka niepewna — sprawdź uchem" : null,
      c.bpm_siatki && typeof c.pewnosc_taktu === "number" && c.pewnosc_taktu < PROG_TAKTU
        ? "początek taktu niepewny — sprawdź uchem"
        : null,
      c.flaga_siatki,
    ],
  );
}

function _integralnosc(i) {
  if (!i) return _sekcja("Integralność", [["Wynik", "brak sprawdzenia"]]);
  const stan = i.ok === true ? "cały" : i.ok === false ? (i.uciety ? "ucięty" : "uszkodzony") : "nie udało się sprawdzić";
  return _sekcja("Integralność", [
    ["Stan", stan],
    ["Opis", i.detail ?? "—"],
  ]);
}

function _tresc(t) {
  return el(
    "div",
    {},
    el("p", { class: "szczegoly-plik" }, t.rel ?? t.file),
    (t.uwagi ?? []).map((u) => el("p", { class: "szczegoly-uwaga" }, u)),
    el(
      "div",
      { class: "szczegoly-siatka" },
      _tempoITonacja(t.harmonic),
      _jakosc(t.quality_full),
      _glosnosc(t.loudness),
      _siatka(t.cues),
      _integralnosc(t.integrity),
    ),
  );
}

function _dialog() {
  let dialog = document.getElementById("szczegoly-utworu");
  if (dialog) return dialog;
  dialog = el(
    "dialog",
    { id: "szczegoly-utworu", class: "szczegoly", "aria-labelledby": "szczegoly-tytul" },
    el(
      "div",
      { class: "szczegoly-naglowek" },
      el("h2", { id: "szczegoly-tytul" }),
      el("button", { class: "przycisk", type: "button", id: "szczegoly-siatka" }, "Edytor siatki"),
      el("button", { class: "przycisk", type: "button", id: "szczegoly-analizuj" }, "Analizuj ponownie"),
      el("button", { class: "przycisk", type: "button", id: "szczegoly-zamknij" }, "Zamknij"),
    ),
    el("div", { id: "szczegoly-tresc", "aria-live": "polite" }),
  );
  dialog.querySelector("#szczegoly-zamknij").addEventListener("click", () => dialog.close());
  document.body.append(dialog);
  return dialog;
}

// Opens the dialog for one library file and loads its details (computing
// what the cache lacks, which can take a while on a fresh track).
export async function otworzSzczegoly(rel) {
  const dialog = _dialog();
  const tytul = dialog.querySelector("#szczegoly-tytul");
  const tresc = dialog.querySelector("#szczegoly-tresc");
  const analizuj = dialog.querySelector("#szczegoly-analizuj");
  dialog.querySelector("#szczegoly-siatka").onclick = () => {
    dialog.close();
    otworzEdytorSiatki(rel);
  };
  const kontroler = new AbortController();
  dialog.addEventListener("close", () => kontroler.abort(), { once: true });
  const sygnal = kontroler.signal;

  const wczytaj = async (komunikat) => {
    tresc.replaceChildren(el("p", { class: "szczegoly-plik" }, komunikat));
    analizuj.disabled = true;
    try {
      const t = await pobierz("/api/track", { parametry: { file: rel }, sygnal });
      tytul.textContent = `${t.artist ?? "?"} — ${t.title ?? t.file}`;
      tresc.replaceChildren(_tresc(t));
      tresc.dataset.gotowe = "1";
    } catch (e) {
      if (e.name !== "AbortError") tresc.replaceChildren(el("p", { class: "szczegoly-uwaga" }, e.detail ?? e.message));
    } finally {
      analizuj.disabled = false;
    }
  };

  analizuj.onclick = async () => {
    analizuj.disabled = true;
    delete tresc.dataset.gotowe;
    tresc.replaceChildren(el("p", { class: "szczegoly-plik" }, "Analizuję utwór od nowa — to może potrwać do minuty…"));
    try {
      await wyslij("/api/analyze", {}, { parametry: { file: rel }, sygnal });
    } catch (e) {
      if (e.name === "AbortError") return;
    }
    await wczytaj("Wczytuję wyniki…");
  };

  tytul.textContent = rel;
  delete tresc.dataset.gotowe;
  if (!dialog.open) dialog.showModal();
  await wczytaj("Wczytuję analizy — przy pierwszym otwarciu utwór jest analizowany…");
}
