// Preview player: an <audio> element fed by /api/audio, which answers byte
// ranges, so a jump on the seek bar starts playing from there at once instead
// of waiting for the whole file. A file the library knows to be damaged plays
// for the length it really has, and its failures are told as damage.

import { adres, el, mmss, pokazBlad, pokazInfo } from "./wspolne.js";

// By MediaError code; the browser's own message is English and never shown.
const BLEDY_ODTWARZANIA = {
  1: "odtwarzanie przerwano",
  2: "połączenie z serwerem przerwało odtwarzanie",
  3: "plik nie daje się zdekodować — może być uszkodzony",
  4: "przeglądarka nie umie odtworzyć tego pliku (format albo uszkodzenie)",
};
// By the name of the error a refused play() gives.
const ODMOWY_ODTWARZANIA = {
  NotAllowedError: "przeglądarka nie pozwala odtwarzać bez kliknięcia — kliknij ▶",
  NotSupportedError: BLEDY_ODTWARZANIA[4],
};

const uszkodzenie = (w) => `plik jest uszkodzony (${w.uwaga || "plik nie daje się odczytać"})`;

// `okladki` gives the picture of the playing track; `naZmiane(rel|null)` is
// told which track is loaded, so the table can mark it.
export function odtwarzacz({ okladki, naZmiane = () => {} }) {
  const audio = el("audio", { class: "podglad", preload: "auto" });
  const graj = el("button", { type: "button", class: "przycisk graj", "aria-label": "Odtwarzaj" }, "▶");
  const okladka = el("span", { class: "okladka", "aria-hidden": "true" }, "♪");
  const tytul = el("div", { class: "tytul" });
  const artysta = el("div", { class: "drobne" });
  const teraz = el("span", { class: "czas teraz" }, "0:00");
  const calosc = el("span", { class: "czas calosc" }, "0:00");
  const pozycja = el("input", {
    type: "range",
    class: "pozycja",
    min: "0",
    max: "0",
    step: "0.1",
    value: "0",
    "aria-label": "Pozycja w utworze",
  });
  const zamknij = el("button", { type: "button", class: "przycisk", title: "Zatrzymaj i zamknij" }, "×");
  const element = el(
    "section",
    { class: "odtwarzacz", "aria-label": "Odsłuch", hidden: true },
    audio,
    graj,
    okladka,
    el("div", { class: "opis" }, tytul, artysta),
    teraz,
    pozycja,
    calosc,
    zamknij,
  );

  let biezacy = null;
  let przesuwany = false; // the user holds the seek bar: timeupdate must not pull it back

  // A cut-off file's header still promises its old length; the library's row
  // gives the length that really plays.
  const prawdziwa = () => (biezacy?.uszkodzony && biezacy.duration > 0 ? biezacy.duration : null);
  const dlugosc = () =>
    prawdziwa() ?? (Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : biezacy?.duration || 0);

  function pokazPozycje() {
    if (!przesuwany) pozycja.value = String(audio.currentTime);
    teraz.textContent = mmss(przesuwany ? Number(pozycja.value) : audio.currentTime);
  }

  function pokazDlugosc() {
    pozycja.max = String(dlugosc());
    calosc.textContent = mmss(dlugosc());
  }

  function pokazStan() {
    const gra = !audio.paused && !audio.ended;
    graj.textContent = gra ? "❚❚" : "▶";
    graj.setAttribute("aria-label", gra ? "Pauza" : "Odtwarzaj");
  }

  const nieGra = (powod) => pokazBlad(`nie udało się odtworzyć „${biezacy.file}”: ${powod}`);

  const odtwarzaj = () => {
    const wiersz = biezacy;
    return audio.play().catch((e) => {
      // A newer source or a pause cut this start short: nothing went wrong.
      // A file that cannot play is told by the error event as well.
      if (e.name === "AbortError" || !biezacy || biezacy !== wiersz || audio.error) return;
      nieGra(biezacy.uszkodzony ? uszkodzenie(biezacy) : ODMOWY_ODTWARZANIA[e.name] ?? "nieznany błąd odtwarzania");
    });
  };

  audio.addEventListener("timeupdate", pokazPozycje);
  audio.addEventListener("seeked", pokazPozycje);
  audio.addEventListener("durationchange", pokazDlugosc);
  for (const zdarzenie of ["play", "pause", "ended"]) audio.addEventListener(zdarzenie, pokazStan);
  audio.addEventListener("error", () => {
    if (!biezacy || !audio.error) return;
    // The damage, not the connection, is why a damaged file stops.
    nieGra(biezacy.uszkodzony ? uszkodzenie(biezacy) : BLEDY_ODTWARZANIA[audio.error.code] ?? "nieznany błąd odtwarzania");
    pokazStan();
  });

  graj.addEventListener("click", () => (audio.paused ? odtwarzaj() : audio.pause()));
  pozycja.addEventListener("input", () => {
    przesuwany = true;
    const koniec = prawdziwa();
    // The bar ends where the sound does; asking for the end of a damaged file gets the reason.
    if (koniec !== null && Number(pozycja.value) >= koniec)
      pokazInfo(`„${biezacy.file}”: nie da się przewinąć dalej niż ${mmss(koniec)} — ${uszkodzenie(biezacy)}.`);
    audio.currentTime = Number(pozycja.value);
    pokazPozycje();
  });
  pozycja.addEventListener("change", () => {
    przesuwany = false;
    pokazPozycje();
  });
  zamknij.addEventListener("click", () => zatrzymaj());

  function zatrzymaj() {
    if (!biezacy) return;
    biezacy = null;
    audio.pause();
    audio.removeAttribute("src");
    audio.load(); // drops the connection that was still fetching the file
    element.hidden = true;
    naZmiane(null);
  }

  return {
    element,
    audio,
    get rel() {
      return biezacy?.rel ?? null;
    },

    // Plays a track from the start; the track already loaded toggles pause.
    graj(wiersz) {
      if (biezacy?.rel === wiersz.rel) {
        if (audio.paused) odtwarzaj();
        else audio.pause();
        return;
      }
      biezacy = wiersz;
      element.hidden = false;
      tytul.textContent = wiersz.title;
      artysta.textContent = wiersz.artist;
      element.title = wiersz.rel;
      przesuwany = false;
      pozycja.value = "0";
      pokazDlugosc();
      teraz.textContent = "0:00";
      okladka.replaceChildren("♪");
      okladki.pobierzUrl(wiersz).then((url) => {
        if (url && biezacy === wiersz) okladka.replaceChildren(el("img", { src: url, alt: "" }));
      });
      audio.src = adres("/api/audio", { file: wiersz.rel });
      odtwarzaj();
      naZmiane(wiersz.rel);
    },

    zatrzymaj,
  };
}
