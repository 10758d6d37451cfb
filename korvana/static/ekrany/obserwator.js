// The watch folder's strip under the header, on every screen: what the
// background analysis of the library is doing, damaged files it skips, and
// its on/off switch. Polls while the tab is visible; when the server does not
// answer it keeps the last state quietly (the connection dot says the rest).

import { el, LICZBA, odmiana, pobierz, wyslij } from "./wspolne.js";

const CO_MS = 4000;
const CO_MS_W_TOKU = 1000; // while files are analysed the count moves every second or two

// The strip's sentence for one status of /api/obserwator.
function opisObserwatora(s) {
  let tekst;
  if (!s.wlaczony) tekst = "Analiza w tle wyłączona";
  else if (s.w_toku)
    tekst = `Analizuję ${LICZBA.format(s.pozycja)} z ${LICZBA.format(s.w_przebiegu)} — ${s.w_toku_utwor || s.w_toku}`;
  else if (!s.dziala) tekst = "Analiza w tle nie działa";
  else if (s.ostatni_skan_s_temu == null) tekst = "Sprawdzam bibliotekę…";
  else if (s.czeka > 0)
    tekst = `${LICZBA.format(s.czeka)} ${odmiana(s.czeka, "plik czeka", "pliki czekają", "plików czeka")} na analizę`;
  else tekst = "Biblioteka przeanalizowana";
  const n = s.pominiete_uszkodzone || 0;
  if (n > 0)
    tekst += ` · pominięto ${LICZBA.format(n)} ${odmiana(n, "uszkodzony plik", "uszkodzone pliki", "uszkodzonych plików")}`;
  return tekst;
}

export function uruchomPasekObserwatora(pasek) {
  const opis = el("span", { class: "obserwator-opis" });
  const postep = el("progress", { class: "obserwator-postep", hidden: true });
  const przelacznik = el("input", { type: "checkbox", checked: true });
  pasek.replaceChildren(opis, postep, el("label", { class: "obserwator-przelacznik" }, przelacznik, "analiza w tle"));

  const pokaz = (s) => {
    pasek.hidden = false;
    pasek.dataset.stan = !s.wlaczony ? "wylaczony" : s.w_toku ? "analizuje" : "czeka";
    opis.textContent = opisObserwatora(s);
    opis.title = s.folder || "";
    przelacznik.checked = s.wlaczony;
    postep.hidden = !s.w_toku;
    if (s.w_toku) {
      postep.max = Math.max(s.w_przebiegu, 1);
      postep.value = s.pozycja;
    }
  };

  let zegar = null;
  const odswiez = async () => {
    clearTimeout(zegar);
    zegar = null;
    let co = CO_MS;
    try {
      const s = await pobierz("/api/obserwator", { cicho: true });
      pokaz(s);
      if (s.wlaczony && (s.w_toku || s.czeka > 0)) co = CO_MS_W_TOKU;
    } catch {
      // unreachable server: the connection dot already says so
    }
    if (!document.hidden && !zegar) zegar = setTimeout(odswiez, co);
  };
  przelacznik.addEventListener("change", async () => {
    przelacznik.disabled = true;
    try {
      pokaz(await wyslij("/api/obserwator", { wlaczony: przelacznik.checked }));
    } catch {
      przelacznik.checked = !przelacznik.checked; // the error is already shown
    } finally {
      przelacznik.disabled = false;
    }
  });
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) {
      clearTimeout(zegar);
      zegar = null;
    } else if (!zegar) {
      odswiez();
    }
  });
  odswiez();
}
