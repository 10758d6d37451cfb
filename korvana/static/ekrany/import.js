// Screen "Import": a playlist from a link, pasted text, an uploaded file or a
// file or folder on disk, matched against the library in three lanes; the
// chosen tracks are then gathered into a set folder.
import { el, mmss, odmiana, pobierz, pokazInfo, sledzPostep, wyslij } from "./wspolne.js";

const PASY = [
  { klucz: "auto", tytul: "Mam w bibliotece", opis: "ten utwór w tej wersji" },
  { klucz: "resolve", tytul: "Inna wersja — zdecyduj", opis: "biblioteka ma ten utwór, ale w innej wersji" },
  { klucz: "missing", tytul: "Brakuje", opis: "do pobrania albo kupienia" },
];

const czas = (s) => mmss(s, { brak: "—" });

function linkiSklepow(w) {
  return (w.sklepy ?? []).map((s) => el("a", { href: s.url, target: "_blank", rel: "noopener noreferrer", class: "sklep" }, s.name));
}

function wierszPasa(pas, w, naPrzyjmij, naSzukaj) {
  const plik = w.file ? el("span", { class: "drobne", title: w.file }, w.file) : "";
  const dlugosci =
    pas === "resolve" ? `${czas(w.duration)} → ${czas(w.file_duration)}` : czas(w.duration);
  const akcje = [];
  if (pas === "resolve")
    akcje.push(el("button", { type: "button", class: "przycisk", onclick: () => naPrzyjmij(w) }, "Biorę tę wersję"));
  if (pas === "missing")
    akcje.push(el("button", { type: "button", class: "przycisk", onclick: () => naSzukaj(w) }, "Szukaj"));
  if (pas !== "auto") akcje.push(...linkiSklepow(w));
  return el(
    "tr",
    {},
    el("td", {}, w.artist || "—"),
    el("td", {}, w.title),
    el("td", { class: "liczba" }, dlugosci),
    el("td", {}, plik),
    el("td", { class: "akcje" }, akcje),
  );
}

export function pokaz(element, { sygnal, przejdz }) {
  let wynik = null; // the last lanes answer

  const tekst = el("textarea", {
    id: "import-tekst",
    rows: 6,
    placeholder: "Wklej link do playlisty (Spotify, Apple Music, Tidal, YouTube, SoundCloud, 1001tracklists) albo listę utworów: „Wykonawca - Tytuł” w każdej linii",
    "aria-label": "Link albo lista utworów",
  });
  const dopasuj = el("button", { type: "button", class: "przycisk glowny", id: "import-dopasuj" }, "Dopasuj do biblioteki");
  const plikWejscie = el("input", { type: "file", hidden: true, accept: ".m3u,.m3u8,.pls,.xml,.nml,.csv,.txt" });
  const wybierzPlik = el("button", { type: "button", class: "przycisk", onclick: () => plikWejscie.click() }, "Wybierz plik");
  const strefa = el(
    "div",
    { class: "import-strefa", id: "import-strefa" },
    "Upuść tu plik playlisty (M3U, PLS, XML z rekordboxa, NML, CSV, TXT) albo ",
    wybierzPlik,
    plikWejscie,
  );
  const sciezka = el("input", { type: "text", id: "import-sciezka", placeholder: "~/Muzyka/playlista.m3u albo folder", "aria-label": "Ścieżka na dysku" });
  const wczytajSciezke = el("button", { type: "button", class: "przycisk" }, "Wczytaj z dysku");
  const wybor = el("div", { class: "import-wybor", hidden: true });
  const stan = el("p", { class: "opis", role: "status" });
  const wyniki = el("div", { id: "import-wyniki" });
  const sety = el("ul", { id: "import-sety", class: "import-sety" });

  async function wykonaj(opis, zapytanie, ponow) {
    stan.textContent = opis;
    wybor.hidden = true;
    try {
      const odp = await zapytanie();
      if (odp.wybor_playlisty) return pokazWybor(odp, ponow);
      wynik = odp;
      rysujWyniki();
      stan.textContent = "";
    } catch {
      stan.textContent = ""; // the error is already on screen
    }
  }

  // A collection file with several playlists: the user picks one, the same request goes again with it.
  function pokazWybor(odp, ponow) {
    stan.textContent = "";
    const lista = el("select", { "aria-label": "Playlista z pliku" }, odp.wybor_playlisty.map((n) => el("option", { value: n }, n)));
    wybor.replaceChildren(
      el("p", {}, odp.komunikat),
      lista,
      el("button", { type: "button", class: "przycisk", onclick: () => ponow(lista.value) }, "Wczytaj wybraną"),
    );
    wybor.hidden = false;
  }

  const zImportu = () =>
    wykonaj("Czytam źródło i dopasowuję utwory…", () => wyslij("/api/import", { text: tekst.value }, { sygnal }));

  function wyslijPlik(plik, playlista) {
    const dane = new FormData();
    dane.append("file", plik, plik.name);
    wykonaj(`Wczytuję ${plik.name}…`, () =>
      wyslij("/api/playlist/upload", dane, { sygnal, parametry: playlista ? { playlista } : undefined }),
    (p) => wyslijPlik(plik, p));
  }

  function zDysku(playlista) {
    wykonaj("Wczytuję z dysku…", () => wyslij("/api/playlist/local", { path: sciezka.value, playlista }, { sygnal }), zDysku);
  }

  function przyjmijWersje(w) {
    wynik.resolve = wynik.resolve.filter((x) => x !== w);
    wynik.auto.push({ ...w, other_version: undefined });
    wynik.counts.resolve -= 1;
    wynik.counts.auto += 1;
    rysujWyniki();
  }

  // One track on the Downloads screen's manual search, already filled in.
  const szukajNaSoulseeku = (w) =>
    przejdz("pobieranie", { artist: w.artist ?? "", title: w.title ?? "", ...(w.duration ? { duration: w.duration } : {}) });

  async function pobierzBrakujace(przycisk) {
    przycisk.disabled = true;
    try {
      const items = wynik.missing.map((w) => ({ artist: w.artist, title: w.title, duration: w.duration }));
      const { added } = await wyslij("/api/queue", { items }, { sygnal });
      pokazInfo(added
        ? `Dodano do kolejki pobierania: ${added} ${odmiana(added, "utwór", "utwory", "utworów")}. Postęp na ekranie Pobieranie.`
        : "Wszystkie brakujące są już w kolejce pobierania.");
    } catch {
      przycisk.disabled = false;
    }
  }

  function rysujWyniki() {
    const { counts } = wynik;
    const zrodlo = counts.zrodlo && counts.zrodlo !== counts.total ? ` (źródło ma ${counts.zrodlo})` : "";
    const nazwaSetu = el("input", { type: "text", id: "import-nazwa", value: wynik.name || "set", "aria-label": "Nazwa setu" });
    const zbierz = el("button", { type: "button", class: "przycisk glowny", id: "import-zbierz", disabled: !counts.auto }, "Zbierz do setu");
    const postep = el("progress", { class: "import-postep", hidden: true, max: 1, value: 0 });
    const wynikZbierania = el("p", { id: "import-zebrano", role: "status" });
    zbierz.addEventListener("click", () => zbierzDoSetu(nazwaSetu.value, zbierz, postep, wynikZbierania));
    // el() flattens the lanes and skips absent notes; replaceChildren does neither.
    wyniki.replaceChildren(el("div", {},
      el("p", { class: "import-podsumowanie" },
        `Wczytano ${counts.total} ${odmiana(counts.total, "utwór", "utwory", "utworów")}${zrodlo}: ` +
        `${counts.auto} w bibliotece, ${counts.resolve} w innej wersji, ${counts.missing} brakuje.`),
      (wynik.uwagi ?? []).length ? el("ul", { class: "import-uwagi" }, wynik.uwagi.map((u) => el("li", {}, u))) : null,
      PASY.map(({ klucz, tytul, opis }) =>
        el(
          "section",
          { class: `import-pas pas-${klucz}`, "data-pas": klucz },
          el("h2", {}, `${tytul} `, el("span", { class: "ile" }, `(${wynik[klucz].length})`)),
          el("p", { class: "opis" }, opis),
          klucz === "missing" && wynik.missing.length
            ? el("button", { type: "button", class: "przycisk glowny", id: "import-pobierz-brakujace",
                onclick: (z) => pobierzBrakujace(z.target) }, "Pobierz wszystkie brakujące")
            : null,
          wynik[klucz].length
            ? el("table", {},
                el("thead", {}, el("tr", {}, ["Wykonawca", "Tytuł", "Czas", "Plik", ""].map((n) => el("th", {}, n)))),
                el("tbody", {}, wynik[klucz].map((w) => wierszPasa(klucz, w, przyjmijWersje, szukajNaSoulseeku))))
            : el("p", { class: "drobne" }, "nic"),
        ),
      ),
      el("div", { class: "import-zbierz" }, nazwaSetu, zbierz, postep),
      wynikZbierania,
    ));
  }

  async function zbierzDoSetu(nazwa, przycisk, postep, napis) {
    przycisk.disabled = true;
    postep.hidden = false;
    postep.value = 0;
    const sledzenie = sledzPostep("/api/playlist/collect", (r) => {
      if (r.w_toku && r.wszystkie) postep.value = r.zrobione / r.wszystkie;
    }, { coMs: 500, gotowe: () => false, sygnal });
    const wszystkie = [...wynik.auto, ...wynik.resolve, ...wynik.missing];
    try {
      const z = await wyslij("/api/playlist/collect", {
        name: nazwa,
        files: wynik.auto.map((w) => w.file),
        tracks: wszystkie.map((w) => ({ artist: w.artist, title: w.title, duration: w.duration })),
      }, { sygnal });
      postep.value = 1;
      const pozne = z.late.length ? ` Doszły też pobrane później: ${z.late.join(", ")}.` : "";
      const braki = z.missing.length ? ` Nie udało się skopiować: ${z.missing.length}.` : "";
      napis.textContent = `Set „${z.name}”: ${z.count} ${odmiana(z.count, "utwór", "utwory", "utworów")} ` +
        `(skopiowano ${z.copied}, już było ${z.reused}) w folderze ${z.folder}.${pozne}${braki}`;
      pokazInfo(`Zebrano set „${z.name}”.`);
      odswiezSety();
    } catch {
      napis.textContent = "";
    } finally {
      sledzenie.zatrzymaj();
      przycisk.disabled = false;
    }
  }

  async function odswiezSety() {
    try {
      const { playlisty } = await pobierz("/api/playlisty", { sygnal, cicho: true });
      sety.replaceChildren(
        ...(playlisty.length
          ? playlisty.map((s) => el("li", { title: s.folder }, `${s.name} — ${s.utworow} ${odmiana(s.utworow, "utwór", "utwory", "utworów")}`))
          : [el("li", { class: "drobne" }, "Nie ma jeszcze żadnego setu.")]),
      );
    } catch {
      sety.replaceChildren(el("li", { class: "drobne" }, "Nie udało się wczytać listy setów."));
    }
  }

  dopasuj.addEventListener("click", zImportu);
  wczytajSciezke.addEventListener("click", () => zDysku());
  plikWejscie.addEventListener("change", () => plikWejscie.files[0] && wyslijPlik(plikWejscie.files[0]));
  strefa.addEventListener("dragover", (z) => {
    z.preventDefault();
    strefa.classList.add("nad");
  });
  strefa.addEventListener("dragleave", () => strefa.classList.remove("nad"));
  strefa.addEventListener("drop", (z) => {
    z.preventDefault();
    strefa.classList.remove("nad");
    const plik = z.dataTransfer?.files?.[0];
    if (plik) wyslijPlik(plik);
  });

  element.replaceChildren(
    el("h1", {}, "Import"),
    el("p", { class: "opis" }, "Playlista z dowolnego miejsca, dopasowana do biblioteki: co już masz, co masz w innej wersji i czego brakuje."),
    el("div", { class: "import-zrodla" },
      tekst,
      el("div", { class: "import-przyciski" }, dopasuj),
      strefa,
      el("div", { class: "import-przyciski" }, sciezka, wczytajSciezke),
    ),
    wybor,
    stan,
    wyniki,
    el("h2", {}, "Twoje sety"),
    sety,
  );
  odswiezSety();
}
