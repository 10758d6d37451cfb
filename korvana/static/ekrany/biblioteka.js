// Screen "Biblioteka": every track of the library with tags, length, format,
// damage, cover, sets and cached analysis; sorting, filtering as you type, by
// tempo range and by key (one key, or the keys that mix with a chosen track),
// a preview player, moving a track to the trash with undo, and ticked tracks
// gathered into a new set.

import { el, ile, LICZBA, mmss, pobierz, pokazSukces, rozmiar, wyslij } from "./wspolne.js";
import { kodCamelot, pasujaTonacje } from "./camelot.js";
import { kosz } from "./kosz.js";
import { leniweOkladki } from "./okladki.js";
import { odtwarzacz } from "./odtwarzacz.js";
import { otworzEdytorSiatki } from "./edytor_siatki.js";
import { otworzSzczegoly } from "./szczegoly_utworu.js";
import { tabelaWirtualna } from "./tabela_wirtualna.js";
import { zmianyBiblioteki } from "./zmiany_biblioteki.js";

const WYSOKOSC_WIERSZA = 44; // equal to --wiersz in panel.css
const POROWNAJ = new Intl.Collator("pl", { sensitivity: "base", numeric: true }).compare;

// ---- Polish text helpers ----

// Folded for searching: no case, no diacritics (ł and ø have no combining form).
function zloz(tekst) {
  return String(tekst)
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/ł/g, "l")
    .replace(/ø/g, "o")
    .replace(/đ/g, "d");
}

// ---- Columns ----

const OCENY = {
  ok: ["dobra", "dobrze"],
  warn: ["sprawdź", "uwaga"],
  bad: ["zła", "zle"],
};
const KOLEJNOSC_OCEN = { bad: 0, warn: 1, ok: 2 };
const PROG_PEWNOSCI_TONACJI = 0.4;

const brak = (tytul = "jeszcze nie analizowano") => el("span", { class: "brak", title: tytul }, "—");

function numerCamelot(tekst) {
  const kod = kodCamelot(tekst);
  return kod ? kod.nr * 2 + (kod.litera === "B" ? 1 : 0) : null;
}

// A year tag may be "2019" or a whole date; its year sorts as a number.
const rokZ = (w) => {
  const rok = Number.parseInt(String(w.year ?? ""), 10);
  return Number.isFinite(rok) && rok > 0 ? rok : null;
};
const tekstOpcjonalny = (pole) => (w) => (typeof w[pole] === "string" && w[pole].trim() ? w[pole] : null);

function formatSzczegoly(w) {
  const czesci = [];
  if (w.bitrate_kbps) czesci.push(`${w.bitrate_kbps} kbps`);
  else if (w.bits) czesci.push(`${w.bits} bit`);
  if (w.sr) czesci.push(`${LICZBA.format(w.sr / 1000)} kHz`);
  return czesci.join(" · ");
}

function kolumny(okladki, zaznaczone) {
  return [
    {
      id: "zaznacz",
      naglowek: "",
      etykieta: "Zaznaczenie",
      komorka: (w) =>
        el("input", { type: "checkbox", "data-akcja": "zaznacz", checked: zaznaczone.has(w.rel), "aria-label": `Zaznacz: ${w.rel}` }),
    },
    { id: "okladka", naglowek: "", etykieta: "Okładka", komorka: (w) => okladki.miejsce(w) },
    {
      id: "artist",
      naglowek: "Wykonawca",
      sortowalna: true,
      klucz: (w) => w.artist,
      tytul: (w) => w.artist,
      komorka: (w) => (w.artist === "?" ? el("span", { class: "brak" }, "?") : w.artist),
    },
    {
      id: "title",
      naglowek: "Tytuł",
      sortowalna: true,
      klucz: (w) => w.title,
      tytul: (w) => `${w.title}\n${w.rel}`,
      komorka: (w) => [el("span", { class: "tytul" }, w.title), el("span", { class: "drobne" }, w.rel)],
    },
    ...[
      ["album", "Album"],
      ["genre", "Gatunek"],
    ].map(([id, naglowek]) => ({ id, naglowek, sortowalna: true, klucz: tekstOpcjonalny(id), tytul: tekstOpcjonalny(id), komorka: tekstOpcjonalny(id) })),
    {
      id: "year",
      naglowek: "Rok",
      sortowalna: true,
      klucz: rokZ,
      komorka: (w) => el("span", { class: "liczba" }, rokZ(w) ?? ""),
    },
    {
      id: "duration",
      naglowek: "Czas",
      sortowalna: true,
      klucz: (w) => w.duration,
      komorka: (w) => el("span", { class: "liczba" }, mmss(w.duration)),
    },
    {
      id: "ext",
      naglowek: "Format",
      sortowalna: true,
      klucz: (w) => w.ext,
      tytul: (w) => `${w.ext.toUpperCase()} ${formatSzczegoly(w)}, ${rozmiar(w.size_mb)}`,
      komorka: (w) => [w.ext.toUpperCase(), el("span", { class: "drobne" }, formatSzczegoly(w))],
    },
    {
      id: "stan",
      naglowek: "Stan",
      sortowalna: true,
      klucz: (w) => (w.uszkodzony ? 0 : 1),
      tytul: (w) => (w.uszkodzony ? w.uwaga || "plik nie daje się odczytać" : undefined),
      komorka: (w) =>
        w.uszkodzony
          ? [
              el("span", { class: "znaczek zle" }, "uszkodzony"),
              el("span", { class: "drobne uwaga-uszkodzenia" }, w.uwaga || "plik nie daje się odczytać"),
            ]
          : "",
    },
    {
      id: "bpm",
      naglowek: "BPM",
      sortowalna: true,
      klucz: (w) => (w.bpm > 0 ? w.bpm : null),
      komorka: (w) => {
        if (!w.analyzed) return brak();
        if (!(w.bpm > 0)) return brak("tempa nie udało się ustalić");
        return el("span", { class: "liczba" }, LICZBA.format(w.bpm));
      },
    },
    {
      id: "camelot",
      naglowek: "Tonacja",
      sortowalna: true,
      klucz: (w) => numerCamelot(w.camelot),
      tytul: (w) => {
        if (!w.camelot || w.camelot === "?") return undefined;
        const pewnosc = w.key_conf == null ? "" : `, pewność ${LICZBA.format(w.key_conf)}`;
        const sprawdz = w.key_conf != null && w.key_conf < PROG_PEWNOSCI_TONACJI ? " — sprawdź na ucho" : "";
        return `${w.key ?? w.camelot}${pewnosc}${sprawdz}`;
      },
      komorka: (w) => {
        if (!w.analyzed) return brak();
        const nr = numerCamelot(w.camelot);
        if (nr === null) return brak("tonacji nie udało się ustalić");
        const niepewny = w.key_conf != null && w.key_conf < PROG_PEWNOSCI_TONACJI;
        return el(
          "span",
          { class: niepewny ? "camelot niepewny" : "camelot", style: `--nr: ${Math.floor(nr / 2)}` },
          w.camelot,
        );
      },
    },
    {
      id: "quality",
      naglowek: "Jakość",
      sortowalna: true,
      klucz: (w) => KOLEJNOSC_OCEN[w.quality] ?? null,
      tytul: (w) => w.quality_note ?? undefined,
      komorka: (w) => {
        const ocena = OCENY[w.quality];
        return ocena ? el("span", { class: `znaczek ${ocena[1]}` }, ocena[0]) : brak("jakości jeszcze nie oceniono");
      },
    },
    {
      id: "comment",
      naglowek: "Komentarz",
      sortowalna: true,
      klucz: tekstOpcjonalny("comment"),
      tytul: tekstOpcjonalny("comment"),
      komorka: tekstOpcjonalny("comment"),
    },
    {
      id: "w_setach",
      naglowek: "Sety",
      sortowalna: true,
      klucz: (w) => (w.w_setach.length ? w.w_setach.join(", ") : null),
      tytul: (w) => (w.w_setach.length ? `W setach: ${w.w_setach.join(", ")}` : undefined),
      komorka: (w) => w.w_setach.join(", "),
    },
    {
      id: "akcje",
      naglowek: "",
      etykieta: "Działania",
      komorka: (w) => [
        el(
          "button",
          { type: "button", class: "szczegoly", "data-akcja": "szczegoly", "aria-label": `Szczegóły: ${w.rel}`, title: "Szczegóły i analiza" },
          "Szczegóły",
        ),
        el(
          "button",
          { type: "button", class: "siatka", "data-akcja": "siatka", "aria-label": `Siatka: ${w.rel}`, title: "Edytor siatki i hot cue" },
          "Siatka",
        ),
        el(
          "button",
          {
            type: "button",
            class: "pasujace",
            "data-akcja": "pasujace",
            "aria-label": `Pasujące do: ${w.rel}`,
            title: numerCamelot(w.camelot) === null ? "Tonacja jeszcze nieznana" : `Utwory, które miksują się z ${w.camelot}`,
            disabled: numerCamelot(w.camelot) === null,
          },
          "Pasujące",
        ),
        el(
          "button",
          { type: "button", class: "usun", "data-akcja": "usun", "aria-label": `Usuń do kosza: ${w.rel}`, title: "Usuń do kosza" },
          "Usuń",
        ),
      ],
    },
  ];
}

// Where each distinct key of a column stands in order (equal keys share a
// place). Only distinct keys meet the collator, and the result is kept per
// column until the list is loaded again, so turning the order round is cheap.
function miejscaKluczy(wiersze, klucz) {
  const miejsca = new Map();
  for (const w of wiersze) {
    const k = klucz(w);
    if (k !== null && k !== undefined) miejsca.set(k, 0);
  }
  const porownaj = (a, b) => (typeof a === "string" ? POROWNAJ(a, b) : a - b);
  const klucze = [...miejsca.keys()].sort(porownaj);
  let miejsce = 0;
  klucze.forEach((k, i) => {
    if (i && porownaj(klucze[i - 1], k)) miejsce++;
    miejsca.set(k, miejsce);
  });
  return miejsca;
}

// Empty values go last in both directions; equal keys keep library order.
function posortuj(wiersze, klucz, miejsca, rosnaco) {
  const znak = rosnaco ? 1 : -1;
  const pary = wiersze.map((w) => [miejsca.get(klucz(w)) ?? -1, w]);
  pary.sort(([a, wa], [b, wb]) => {
    if (a !== b) return a < 0 ? 1 : b < 0 ? -1 : (a - b) * znak;
    return wa._nr - wb._nr;
  });
  return pary.map((p) => p[1]);
}

// ---- Pieces of the screen ----

function poleSzukania() {
  return el("input", {
    type: "search",
    class: "szukaj",
    placeholder: "Szukaj: wykonawca, tytuł, plik…",
    "aria-label": "Szukaj w bibliotece",
    autocomplete: "off",
    spellcheck: false,
    hidden: true,
  });
}

// Tempo range and key: one key, or every key that mixes with a chosen track.
function poleFiltrow() {
  const liczbaBpm = (etykieta, podpowiedz) =>
    el("input", { type: "number", class: "bpm", min: "1", max: "999", step: "any", placeholder: podpowiedz, "aria-label": etykieta });
  const bpmOd = liczbaBpm("BPM od", "od");
  const bpmDo = liczbaBpm("BPM do", "do");
  const tonacja = el("select", { class: "tonacja", "aria-label": "Tonacja" });
  const element = el(
    "div",
    { class: "filtry-biblioteki", hidden: true },
    el("span", { class: "filtr" }, "BPM ", bpmOd, "–", bpmDo),
    el("span", { class: "filtr" }, "Tonacja ", tonacja),
  );
  let pasujaceDo = null; // { opis, camelot } of the track chosen with its "Pasujące" button

  // The keys found in `wiersze`, in wheel order; the choice survives a reload when its key is still there.
  function ustawTonacje(wiersze) {
    const kody = [...new Set(wiersze.map((w) => w.camelot).filter((k) => numerCamelot(k) !== null))];
    kody.sort((a, b) => numerCamelot(a) - numerCamelot(b));
    const wybrana = tonacja.value;
    tonacja.replaceChildren(
      el("option", { value: "" }, "każda"),
      ...(pasujaceDo ? [el("option", { value: "pasujace" }, `pasujące do: ${pasujaceDo.opis}`)] : []),
      ...kody.map((k) => el("option", { value: k }, k)),
    );
    tonacja.value = [...tonacja.options].some((o) => o.value === wybrana) ? wybrana : "";
  }

  return {
    element,
    pola: [bpmOd, bpmDo, tonacja],
    ustawTonacje,

    // Shows the tracks that mix with `w`.
    pasujaceDo(w, wiersze) {
      pasujaceDo = { opis: `${w.artist} – ${w.title} (${w.camelot})`, camelot: w.camelot };
      ustawTonacje(wiersze);
      tonacja.value = "pasujace";
    },

    // The test a row must pass, or null when no filter is set.
    warunek() {
      // An empty bound is NaN, which no comparison fails; bounds typed the wrong way round are swapped.
      let [od, doBpm] = [bpmOd, bpmDo].map((p) => Number.parseFloat(p.value));
      if (od > doBpm) [od, doBpm] = [doBpm, od];
      const tempo = Number.isFinite(od) || Number.isFinite(doBpm);
      const wybrana = tonacja.value;
      const kluczOk =
        wybrana === "pasujace" ? (w) => pasujaTonacje(pasujaceDo.camelot, w.camelot) : wybrana ? (w) => w.camelot === wybrana : null;
      if (!tempo && !kluczOk) return null;
      return (w) => (!tempo || (w.bpm > 0 && !(w.bpm < od) && !(w.bpm > doBpm))) && (!kluczOk || kluczOk(w));
    },
  };
}

// The summary beside the search field; `widocznych` rows pass the filter.
function opisListy(dane, wszystkie, widocznych) {
  const czesci = [];
  if (widocznych !== wszystkie.length) czesci.push(`pokazano ${LICZBA.format(widocznych)} z ${ile(wszystkie.length, "utworu", "utworów", "utworów")}`);
  else czesci.push(ile(dane.count, "utwór", "utwory", "utworów"));
  czesci.push(rozmiar(dane.total_mb));
  czesci.push(ile(dane.kopii_w_setach, "kopia w setach", "kopie w setach", "kopii w setach"));
  const uszkodzonych = wszystkie.reduce((n, w) => n + (w.uszkodzony ? 1 : 0), 0);
  if (uszkodzonych) czesci.push(ile(uszkodzonych, "uszkodzony", "uszkodzone", "uszkodzonych"));
  return czesci.join(" · ");
}

// A click on a row plays it (or runs the row's button); Enter and space on a focused row play it too.
function tabelaUtworow({ definicje, gracz, szukaj, naSortuj, naUsun, naZaznacz, naPasujace }) {
  const tabela = tabelaWirtualna({
    kolumny: definicje,
    wysokoscWiersza: WYSOKOSC_WIERSZA,
    etykieta: "Utwory",
    naSortuj,
    klasaWiersza: (w) => (w.rel === gracz.rel ? "gra" : ""),
    pustyTekst: () =>
      szukaj.value.trim() ? `Żaden utwór nie pasuje do „${szukaj.value.trim()}”.` : "Żaden utwór nie pasuje do wybranych filtrów.",
  });
  tabela.element.addEventListener("click", (z) => {
    const w = tabela.wiersz(z.target);
    if (!w) return;
    const pole = z.target.closest("[data-akcja=zaznacz]");
    if (pole) naZaznacz(w, pole.checked);
    else if (z.target.closest("[data-akcja=usun]")) naUsun(w);
    else if (z.target.closest("[data-akcja=szczegoly]")) otworzSzczegoly(w.rel);
    else if (z.target.closest("[data-akcja=siatka]")) otworzEdytorSiatki(w.rel);
    else if (z.target.closest("[data-akcja=pasujace]")) naPasujace(w);
    else gracz.graj(w);
  });
  tabela.element.addEventListener("keydown", (z) => {
    if (z.key !== "Enter" && z.key !== " ") return;
    if (!z.target.classList?.contains("wiersz")) return; // buttons inside a row handle their own keys
    const w = tabela.wiersz(z.target);
    if (!w) return;
    z.preventDefault();
    gracz.graj(w);
  });
  return tabela;
}

// The table fills the window down to the footer, so the page itself does not scroll.
function dopasujDoOkna(tabela) {
  if (!tabela?.element.isConnected) return;
  const stopka = document.querySelector(".stopka")?.offsetHeight ?? 0;
  const gora = tabela.element.getBoundingClientRect().top + window.scrollY;
  tabela.element.style.height = `${Math.max(240, window.innerHeight - gora - stopka - 20)}px`;
}

// ---- The screen ----

export async function pokaz(element, { sygnal }) {
  element.classList.add("biblioteka");

  const szukaj = poleSzukania();
  const filtry = poleFiltrow();
  const podsumowanie = el("span", { class: "podsumowanie", role: "status" });
  const odswiez = el("button", { type: "button", class: "przycisk" }, "Odśwież");
  const smietnik = kosz({ sygnal, poPrzywroceniu: () => zaladuj() });
  const tresc = el("div", { class: "tresc-biblioteki" });

  let dane = null; // the last answer of /api/tracks
  let wszystkie = []; // its rows in the chosen order
  let sortowanie = null; // { id, rosnaco }
  let miejscaKolumn = new Map(); // column id -> miejscaKluczy of the loaded list
  let gotoweDoRysowania = 0;

  const okladki = leniweOkladki();
  const gracz = odtwarzacz({
    okladki,
    naZmiane: (rel) => tabela?.dlaObecnych((w, wezel) => wezel.classList.toggle("gra", w.rel === rel)),
  });
  const zaznaczone = new Set(); // rel of the ticked rows
  const definicje = kolumny(okladki, zaznaczone);
  const nazwaSetu = el("input", { type: "text", id: "nazwa-nowego-setu", placeholder: "Nazwa setu", "aria-label": "Nazwa nowego setu" });
  const nowySet = el("button", { type: "button", class: "przycisk", id: "nowy-set" }, "Nowy set z zaznaczonych");
  const panelSetu = el("span", { class: "biblioteka-set", hidden: true }, nazwaSetu, nowySet);
  const pokazZaznaczenie = () => {
    panelSetu.hidden = zaznaczone.size === 0;
    nowySet.textContent = `Nowy set z zaznaczonych (${zaznaczone.size})`;
  };
  const naZaznacz = (w, tak) => {
    if (tak) zaznaczone.add(w.rel);
    else zaznaczone.delete(w.rel);
    pokazZaznaczenie();
  };
  nowySet.addEventListener("click", async () => {
    nowySet.disabled = true;
    try {
      const z = await wyslij("/api/playlist/from-selection", { name: nazwaSetu.value, files: [...zaznaczone] }, { sygnal });
      pokazSukces(`Set „${z.name}”: ${ile(z.count, "utwór", "utwory", "utworów")} w folderze ${z.folder}.`);
      zaznaczone.clear();
      pokazZaznaczenie();
      zaladuj();
    } catch {
      // already on screen
    } finally {
      nowySet.disabled = false;
    }
  });
  let tabela = null;

  element.append(
    el("div", { class: "pasek-narzedzi" }, el("h1", {}, "Biblioteka"), szukaj, podsumowanie, panelSetu, odswiez, smietnik.przycisk),
    filtry.element,
    smietnik.panel,
    gracz.element,
    tresc,
  );

  // The table follows the window and whatever opens above it (messages, the
  // trash panel, the player).
  const dopasujWysokosc = () => dopasujDoOkna(tabela);
  window.addEventListener("resize", dopasujWysokosc);
  const nadTabela = new ResizeObserver(dopasujWysokosc);
  for (const e of [document.getElementById("komunikaty"), filtry.element, smietnik.panel, gracz.element]) if (e) nadTabela.observe(e);

  function pokazStan(klasa, tytul, ...akapity) {
    szukaj.hidden = true;
    filtry.element.hidden = true;
    podsumowanie.textContent = "";
    tresc.replaceChildren(
      el("div", { class: `stan ${klasa}` }, el("h2", {}, tytul), akapity.map((a) => (a instanceof Node ? a : el("p", {}, a)))),
    );
  }

  const ponow = () => el("button", { type: "button", class: "przycisk", onclick: () => zaladuj() }, "Spróbuj ponownie");
  const doUstawien = (tekst) => el("p", {}, tekst, " ", el("a", { href: "#/ustawienia" }, "Otwórz ustawienia"), ".");

  function rysuj() {
    gotoweDoRysowania = 0;
    const slowa = zloz(szukaj.value).split(/\s+/).filter(Boolean);
    const pasuje = filtry.warunek();
    const widoczne =
      slowa.length || pasuje
        ? wszystkie.filter((w) => (!pasuje || pasuje(w)) && slowa.every((s) => w._szukaj.includes(s)))
        : wszystkie;
    tabela.ustaw(widoczne);
    podsumowanie.textContent = opisListy(dane, wszystkie, widoczne.length);
  }

  function uporzadkuj() {
    const { klucz } = definicje.find((k) => k.id === sortowanie.id);
    if (!miejscaKolumn.has(sortowanie.id)) miejscaKolumn.set(sortowanie.id, miejscaKluczy(wszystkie, klucz));
    wszystkie = posortuj(wszystkie, klucz, miejscaKolumn.get(sortowanie.id), sortowanie.rosnaco);
  }

  function sortujPo(id) {
    const rosnaco = sortowanie?.id === id ? !sortowanie.rosnaco : true;
    sortowanie = { id, rosnaco };
    uporzadkuj();
    tabela.pokazSortowanie(id, rosnaco);
    rysuj();
  }

  const rysujWKlatce = () => {
    if (!gotoweDoRysowania) gotoweDoRysowania = requestAnimationFrame(rysuj);
  };
  for (const pole of [szukaj, ...filtry.pola]) pole.addEventListener("input", rysujWKlatce);
  szukaj.addEventListener("keydown", (z) => {
    if (z.key === "Escape" && szukaj.value) {
      szukaj.value = "";
      rysuj();
    }
  });

  function przyjmij(odpowiedz) {
    dane = odpowiedz;
    wszystkie = dane.tracks;
    wszystkie.forEach((w, nr) => {
      w._nr = nr;
      w._szukaj ??= zloz(`${w.artist} ${w.title} ${w.rel} ${w.album ?? ""} ${w.genre ?? ""}`);
    });
    filtry.ustawTonacje(wszystkie);
    miejscaKolumn = new Map();
    if (sortowanie) uporzadkuj();
    if (!dane.count) {
      pokazStan(
        "pusta",
        "Biblioteka jest pusta",
        `W folderze ${dane.folder} nie ma jeszcze żadnych plików audio.`,
        "Wrzuć tam pliki FLAC, MP3, WAV, AIFF, M4A albo OGG i odśwież listę.",
        doUstawien("Możesz też wskazać inny folder biblioteki."),
      );
      return;
    }
    if (!tabela)
      tabela = tabelaUtworow({ definicje, gracz, szukaj, naSortuj: sortujPo, naUsun: (w) => usun(w), naZaznacz, naPasujace });
    if (!tabela.element.isConnected) tresc.replaceChildren(tabela.element);
    szukaj.hidden = false;
    filtry.element.hidden = false;
    dopasujWysokosc();
    rysuj();
  }

  async function zaladuj() {
    if (!dane) pokazStan("wczytywanie", "Wczytuję bibliotekę…", "Czytam tagi wszystkich utworów; przy pierwszym otwarciu dużej biblioteki to może potrwać.");
    odswiez.disabled = true;
    try {
      przyjmij(await pobierz("/api/tracks", { cicho: true, sygnal }));
    } catch (e) {
      if (e.name === "AbortError") return;
      dane = null;
      if (e.status === 404) {
        pokazStan("blad", "Nie można otworzyć biblioteki", `Serwer odpowiada: ${e.detail}.`,
          doUstawien("Podłącz dysk z muzyką albo wskaż istniejący folder biblioteki."), ponow());
      } else {
        pokazStan("blad", "Nie udało się wczytać biblioteki", `${e.detail ?? e.message}.`, ponow());
      }
    } finally {
      odswiez.disabled = false;
    }
  }

  // The row leaves the list at once; the total follows without a reload.
  function usunZListy(w) {
    wszystkie = wszystkie.filter((x) => x !== w);
    dane.tracks = dane.tracks.filter((x) => x !== w);
    dane.count -= 1;
    dane.total_mb = Math.max(0, Math.round((dane.total_mb - w.size_mb) * 10) / 10);
    if (!dane.count) przyjmij(dane);
    else rysuj();
  }

  const usun = (w) =>
    smietnik.przenies(w, {
      przedWyslaniem: () => gracz.rel === w.rel && gracz.zatrzymaj(),
      poPrzeniesieniu: () => usunZListy(w),
    });

  function naPasujace(w) {
    filtry.pasujaceDo(w, wszystkie);
    tabela.przewinDoGory();
    rysuj();
  }

  // Changed rows replace their old selves, new ones join in path order, gone
  // ones leave; the scroll position, the sort and the ticks stay.
  function podmienWiersze(zmienione, usuniete, wersja) {
    const nowe = new Map(zmienione.map((w) => [w.rel, w]));
    const precz = new Set(usuniete);
    const zostaja = dane.tracks.filter((w) => !precz.has(w.rel) && !nowe.has(w.rel));
    const tracks = [...zostaja, ...nowe.values()];
    if (nowe.size) tracks.sort((a, b) => (a.rel < b.rel ? -1 : a.rel > b.rel ? 1 : 0));
    const total_mb = Math.round(tracks.reduce((s, w) => s + w.size_mb, 0) * 10) / 10;
    przyjmij({ ...dane, tracks, count: tracks.length, total_mb, wersja });
  }

  odswiez.addEventListener("click", () => zaladuj());

  zaladuj();
  zmianyBiblioteki({ sygnal, wersja: () => dane?.wersja ?? null, naZmiane: podmienWiersze, naPelne: zaladuj });

  return () => {
    window.removeEventListener("resize", dopasujWysokosc);
    nadTabela.disconnect();
    cancelAnimationFrame(gotoweDoRysowania);
    gracz.zatrzymaj();
    tabela?.zniszcz();
    okladki.zniszcz();
  };
}
