// The grid editor in a dialog: the track's waveform (the whole track above, a
// zoomable detail below) with the beat grid an export would send, the kicks
// found in the audio, playback with a moving playhead and an optional click
// on the beats, hand corrections of the grid and hot cues A–H.
// Any screen opens it with otworzEdytorSiatki(rel) (the library-relative path).
// All times are on the analysis axis, the one the browser plays the file on.
import { adres, el, mmss, pobierz, pokazBlad, wyslij } from "./wspolne.js";

const LITERY = "ABCDEFGH";
const KOLORY = ["#28E214", "#FF127B", "#305AFF", "#FF8C00", "#E0D21E", "#A045FF", "#10B176", "#E62828"];
const MIN_OKNA_S = 1;
const POCZATKOWE_OKNO_S = 12;
// A detail waveform is asked for once the overview has fewer points than this per pixel.
const PUNKTOW_NA_PIKSEL = 0.5;
const NAJDLUZSZE_OKNO_FALI_S = 600;
const NAJPOZNIEJSZA_KOTWICA_S = 3600;

const modulo = (a, n) => ((a % n) + n) % n;
const dwa = (x) => (typeof x === "number" ? x.toFixed(2).replace(".", ",") : "—");

// First index whose time (or value of `klucz`) is ≥ t, in a list sorted by time.
function indeksOd(lista, t, klucz = (x) => x) {
  let lo = 0;
  let hi = lista.length;
  while (lo < hi) {
    const m = (lo + hi) >> 1;
    if (klucz(lista[m]) < t) lo = m + 1;
    else hi = m;
  }
  return lo;
}

// The grid's segments: each a start, an end, a tempo and the bar position of
// the beat at its start; the first reaches back to 0 s.
function odcinki(siatka, czas) {
  if (siatka.znaczniki?.length > 1) {
    return siatka.znaczniki.map((z, i, w) => ({
      od: z.t,
      do: i + 1 < w.length ? w[i + 1].t : czas,
      bpm: z.bpm,
      battito: z.battito || 1,
      pierwszy: i === 0,
    }));
  }
  if (!(siatka.bpm > 0) || typeof siatka.first_beat_s !== "number") return [];
  return [{ od: siatka.first_beat_s, do: czas, bpm: siatka.bpm, battito: siatka.battito || 1, pierwszy: true }];
}

// Only the beats inside [a, b): a 2-hour mix has ~15,000 and the view shows a few dozen.
function bityWOknie(siatka, czas, a, b) {
  const bity = [];
  for (const o of odcinki(siatka, czas)) {
    const P = 60 / o.bpm;
    const poczatek = Math.max(a, o.pierwszy ? 0 : o.od, 0);
    const koniec = Math.min(b, o.do - 1e-6);
    if (koniec < poczatek) continue;
    for (let k = Math.ceil((poczatek - o.od) / P - 1e-9); ; k++) {
      const t = o.od + k * P;
      if (t >= koniec) break;
      if (t >= poczatek) bity.push({ t, pozycja: modulo(o.battito - 1 + k, 4) + 1 });
    }
  }
  return bity;
}

// The server takes anchors from 0 s to under an hour: an anchor dragged
// before the start moves on by whole beats, to the first beat at or after
// 0 s, with the bar position it has there; one set an hour or more into a
// long mix moves back by whole bars. The grid lines stay where they are; any
// other anchor stays where the DJ put it.
function znormalizowana(siatka) {
  const s = structuredClone(siatka);
  const dynamiczna = s.znaczniki?.length > 1;
  const z = dynamiczna ? s.znaczniki[0] : { t: s.first_beat_s, bpm: s.bpm, battito: s.battito || 1 };
  const P = 60 / z.bpm;
  if (z.t < 0) {
    const n = Math.floor(z.t / P);
    z.t -= n * P;
    z.battito = modulo(z.battito - 1 - n, 4) + 1;
  } else if (z.t >= NAJPOZNIEJSZA_KOTWICA_S) {
    z.t -= Math.floor(z.t / (4 * P)) * 4 * P;
  }
  s.first_beat_s = z.t;
  s.battito = z.battito;
  return s;
}

// The whole grid later by dt seconds (earlier when negative).
function przesunieta(siatka, dt) {
  const s = structuredClone(siatka);
  s.first_beat_s += dt;
  if (s.znaczniki?.length > 1) for (const z of s.znaczniki) z.t += dt;
  return s;
}

function rysujFale(ctx, dane, od, doS, szer, wys, kolor) {
  // dane: { szczyt, rms, od_s, krok_s }
  const polowa = wys / 2;
  for (const [lista, styl] of [[dane.szczyt, kolor.szczyt], [dane.rms, kolor.rms]]) {
    ctx.fillStyle = styl;
    for (let x = 0; x < szer; x++) {
      const t0 = od + ((doS - od) * x) / szer;
      const t1 = od + ((doS - od) * (x + 1)) / szer;
      let i0 = Math.floor((t0 - dane.od_s) / dane.krok_s);
      let i1 = Math.max(i0 + 1, Math.ceil((t1 - dane.od_s) / dane.krok_s));
      i0 = Math.max(0, i0);
      i1 = Math.min(lista.length, i1);
      let v = 0;
      for (let i = i0; i < i1; i++) v = Math.max(v, lista[i]);
      if (v > 0) ctx.fillRect(x, polowa - v * polowa, 1, Math.max(1, 2 * v * polowa));
    }
  }
}

function wyczysc(canvas) {
  const szer = canvas.clientWidth || 800;
  const wys = canvas.clientHeight || 100;
  if (canvas.width !== szer) canvas.width = szer;
  if (canvas.height !== wys) canvas.height = wys;
  const ctx = canvas.getContext("2d");
  ctx.clearRect(0, 0, szer, wys);
  return { ctx, szer, wys };
}

function _dialog() {
  let dialog = document.getElementById("edytor-siatki");
  if (dialog) return dialog;
  dialog = el("dialog", { id: "edytor-siatki", class: "edytor-siatki", "aria-labelledby": "edytor-tytul" });
  document.body.append(dialog);
  return dialog;
}

// Opens the editor for one library file.
export async function otworzEdytorSiatki(rel) {
  const dialog = _dialog();
  const kontroler = new AbortController();
  const sygnal = kontroler.signal;

  const tytul = el("h2", { id: "edytor-tytul" }, rel);
  const stan = el("p", { class: "edytor-stan", "aria-live": "polite" }, "Wczytuję falę i siatkę — przy pierwszym otwarciu utwór jest analizowany…");
  const przeglad = el("canvas", { class: "edytor-przeglad", "aria-label": "Cały utwór" });
  const detal = el("canvas", { class: "edytor-detal", "aria-label": "Przybliżony fragment: przeciągnij, by przesunąć siatkę" });
  const audio = el("audio", { preload: "auto", src: adres("/api/audio", { file: rel }) });
  const graj = el("button", { type: "button", class: "przycisk", "data-akcja": "graj" }, "▶ Odtwarzaj");
  const pozycja = el("span", { class: "czas" }, "0:00");
  const klik = el("input", { type: "checkbox", "data-akcja": "klik" });
  const opisSiatki = el("span", { class: "edytor-opis-siatki" });
  const nazwaCue = el("input", { type: "text", maxlength: "40", placeholder: "nazwa cue (opcjonalnie)", "aria-label": "Nazwa nowego hot cue" });
  const pady = el("div", { class: "edytor-pady" });
  const przycisk = (tekst, akcja, tytulP, obsluga) =>
    el("button", { type: "button", class: "przycisk", "data-akcja": akcja, title: tytulP, onclick: obsluga }, tekst);

  let fala = null; // the overview and the visible grid, from /api/waveform
  let siatka = null; // { bpm, first_beat_s, battito, znaczniki }
  let stopy = [];
  let hotCue = [];
  let widok = { od: 0, do: POCZATKOWE_OKNO_S };
  let szczegol = null; // the last detail waveform: { od_s, do_s, krok_s, szczyt, rms }
  let pobieranySzczegol = null;
  let przeciaganie = null;
  let ramka = 0;
  let dzwiek = null; // WebAudio for the beat click
  let zaplanowaneDo = 0;

  const czas = () => fala?.czas_s || audio.duration || 0;

  function opisz() {
    if (!siatka || !(siatka.bpm > 0)) {
      opisSiatki.textContent = "brak siatki";
      return;
    }
    const zrodlo = { reczna: "poprawiona ręcznie", rekordbox: "z Rekordboksa", analiza: "z analizy" }[fala.zrodlo_siatki] ?? "";
    const odcinkow = siatka.znaczniki?.length > 1 ? ` · ${siatka.znaczniki.length} odcinki tempa` : "";
    opisSiatki.textContent = `${dwa(siatka.bpm)} BPM · pierwszy bit ${siatka.first_beat_s.toFixed(3).replace(".", ",")} s (${siatka.battito}. w takcie) · ${zrodlo}${odcinkow}`;
    opisSiatki.dataset.bpm = String(siatka.bpm);
    opisSiatki.dataset.pierwszy = String(siatka.first_beat_s);
  }

  function rysujPrzeglad() {
    const { ctx, szer, wys } = wyczysc(przeglad);
    if (!fala?.punkty) return;
    const d = czas();
    rysujFale(ctx, { szczyt: fala.szczyt, rms: fala.rms, od_s: 0, krok_s: fala.czas_s / fala.punkty }, 0, d, szer, wys, {
      szczyt: "#3d5a80",
      rms: "#98c1d9",
    });
    ctx.fillStyle = "rgb(255 255 255 / 0.15)";
    ctx.fillRect((widok.od / d) * szer, 0, Math.max(2, ((widok.do - widok.od) / d) * szer), wys);
    for (const c of hotCue) {
      ctx.fillStyle = c.kolor;
      ctx.fillRect((c.start_s / d) * szer, 0, 2, wys);
    }
    ctx.fillStyle = "#fff";
    ctx.fillRect((audio.currentTime / d) * szer, 0, 1, wys);
  }

  function rysujDetal() {
    const { ctx, szer, wys } = wyczysc(detal);
    if (!fala) return;
    const { od, do: doS } = widok;
    const x = (t) => ((t - od) / (doS - od)) * szer;
    const zrodlo =
      szczegol && szczegol.od_s <= od && szczegol.do_s >= doS
        ? szczegol
        : fala.punkty
          ? { szczyt: fala.szczyt, rms: fala.rms, od_s: 0, krok_s: fala.czas_s / fala.punkty }
          : null;
    if (zrodlo) rysujFale(ctx, zrodlo, od, doS, szer, wys, { szczyt: "#3d5a80", rms: "#98c1d9" });
    if (siatka) {
      for (const b of bityWOknie(siatka, czas(), od, doS)) {
        ctx.fillStyle = b.pozycja === 1 ? "#ff5c5c" : "rgb(255 255 255 / 0.45)";
        ctx.fillRect(Math.round(x(b.t)), 0, b.pozycja === 1 ? 2 : 1, wys);
      }
      if (siatka.znaczniki?.length > 1) {
        ctx.font = "11px sans-serif";
        for (const z of siatka.znaczniki) {
          if (z.t < od || z.t > doS) continue;
          ctx.fillStyle = "#ffd166";
          ctx.fillRect(Math.round(x(z.t)), 0, 2, wys);
          ctx.fillText(`${dwa(z.bpm)} BPM`, x(z.t) + 4, 12);
        }
      }
    }
    ctx.fillStyle = "#06d6a0";
    for (let i = indeksOd(stopy, od, (s) => s[0]); i < stopy.length && stopy[i][0] <= doS; i++) {
      const px = x(stopy[i][0]);
      const h = 6 + 6 * Math.min(1, stopy[i][1]);
      ctx.beginPath();
      ctx.moveTo(px, wys);
      ctx.lineTo(px - h / 2, wys - h);
      ctx.lineTo(px + h / 2, wys - h);
      ctx.fill();
    }
    ctx.font = "bold 12px sans-serif";
    for (const c of hotCue) {
      if (c.start_s < od || c.start_s > doS) continue;
      ctx.fillStyle = c.kolor;
      ctx.fillRect(Math.round(x(c.start_s)), 0, 2, wys);
      ctx.fillText(LITERY[c.num], x(c.start_s) + 3, wys - 16);
    }
    ctx.fillStyle = "#fff";
    ctx.fillRect(Math.round(x(audio.currentTime)), 0, 1, wys);
  }

  function rysuj() {
    rysujPrzeglad();
    rysujDetal();
    pozycja.textContent = mmss(audio.currentTime, { dziesiate: true });
  }

  // A finer waveform of the view (and some margin to pan in) once the overview is too coarse for it.
  async function dociagnijSzczegol() {
    if (!fala?.punkty) return;
    const szer = detal.clientWidth || 800;
    const potrzeba = (szer / (widok.do - widok.od)) * PUNKTOW_NA_PIKSEL;
    if (fala.punkty / fala.czas_s >= potrzeba) return;
    if (szczegol && szczegol.od_s <= widok.od && szczegol.do_s >= widok.do && szczegol.punkty / (szczegol.do_s - szczegol.od_s) >= potrzeba)
      return;
    const dl = widok.do - widok.od;
    const od = Math.max(0, widok.od - dl);
    const doS = Math.min(czas(), widok.do + dl, od + NAJDLUZSZE_OKNO_FALI_S);
    const klucz = `${od}-${doS}`;
    if (pobieranySzczegol === klucz) return;
    pobieranySzczegol = klucz;
    try {
      const w = await pobierz("/api/waveform", {
        parametry: { file: rel, od_s: od.toFixed(3), do_s: doS.toFixed(3), punkty: Math.min(4000, Math.ceil(3 * szer)) },
        sygnal,
        cicho: true,
      });
      if (pobieranySzczegol !== klucz || !w.punkty) return;
      szczegol = { ...w, krok_s: w.czas_s / w.punkty, do_s: od + w.czas_s };
      rysuj();
    } catch {
      // the overview stays drawn
    } finally {
      if (pobieranySzczegol === klucz) pobieranySzczegol = null;
    }
  }

  let opoznienie = 0;
  function ustawWidok(od, doS) {
    const d = czas() || doS;
    const dl = Math.min(Math.max(doS - od, MIN_OKNA_S), d);
    od = Math.min(Math.max(0, od), Math.max(0, d - dl));
    widok = { od, do: od + dl };
    rysuj();
    clearTimeout(opoznienie);
    opoznienie = setTimeout(dociagnijSzczegol, 150);
  }

  const przybliz = (czynnik, srodek = (widok.od + widok.do) / 2) => {
    const dl = (widok.do - widok.od) * czynnik;
    const udzial = (srodek - widok.od) / (widok.do - widok.od);
    ustawWidok(srodek - dl * udzial, srodek - dl * udzial + dl);
  };

  // ---- Grid changes: each one is stored at once, then the grid is read back as the export will send it.
  async function zapisz(nowa) {
    const s = znormalizowana(nowa);
    const cialo = { file: rel, first_beat_s: Number(s.first_beat_s.toFixed(4)), bpm: Number(s.bpm.toFixed(3)), battito: s.battito };
    if (s.znaczniki?.length > 1) cialo.znaczniki = s.znaczniki.map((z) => ({ t: Number(z.t.toFixed(4)), bpm: Number(z.bpm.toFixed(3)), battito: z.battito }));
    siatka = s;
    rysuj();
    try {
      await wyslij("/api/siatka", cialo, { sygnal });
      await wczytajFale();
    } catch (e) {
      if (e.name !== "AbortError") await wczytajFale().catch(() => {});
    }
  }

  const zmienTempo = (f) => {
    if (!siatka) return;
    const s = structuredClone(siatka);
    s.bpm = f(s.bpm);
    if (s.znaczniki?.length > 1) for (const z of s.znaczniki) z.bpm = f(z.bpm);
    zapisz(s);
  };
  const przesun = (dt) => siatka && zapisz(przesunieta(siatka, dt));

  async function wczytajFale() {
    fala = await pobierz("/api/waveform", { parametry: { file: rel }, sygnal });
    siatka = typeof fala.first_beat_s === "number" && fala.bpm > 0
      ? { bpm: fala.bpm, first_beat_s: fala.first_beat_s, battito: fala.battito || 1, znaczniki: fala.znaczniki }
      : null;
    opisz();
    rysuj();
  }

  // ---- Hot cues
  function pokazPady() {
    pady.replaceChildren(
      ...[...LITERY].map((litera, num) => {
        const cue = hotCue.find((c) => c.num === num);
        const pad = el(
          "button",
          {
            type: "button",
            class: `przycisk pad${cue ? " ustawiony" : ""}`,
            style: `--kolor-pada: ${KOLORY[num]}`,
            "data-pad": litera,
            title: cue ? `Skocz do ${litera}` : `Ustaw ${litera} w miejscu odtwarzania`,
            onclick: () => (cue ? skocz(cue.start_s) : ustawCue(num)),
          },
          cue ? `${litera} ${cue.nazwa || mmss(cue.start_s, { dziesiate: true })}` : `${litera} —`,
        );
        const usun = cue
          ? el("button", { type: "button", class: "przycisk usun-pad", "aria-label": `Usuń hot cue ${litera}`, onclick: () => usunCue(num) }, "×")
          : null;
        return el("span", { class: "pad-slot" }, pad, usun);
      }),
    );
  }
  async function ustawCue(num) {
    const w = await wyslij("/api/hotcue", { file: rel, num, start_s: Number(audio.currentTime.toFixed(3)), nazwa: nazwaCue.value }, { sygnal });
    hotCue = w.hot_cue;
    nazwaCue.value = "";
    pokazPady();
    rysuj();
  }
  async function usunCue(num) {
    hotCue = (await wyslij("/api/hotcue", { file: rel, num, usun: true }, { sygnal })).hot_cue;
    pokazPady();
    rysuj();
  }

  // ---- Playback, the playhead and the beat click
  function skocz(t) {
    audio.currentTime = Math.max(0, Math.min(t, czas()));
    zaplanowaneDo = audio.currentTime;
    const dl = widok.do - widok.od;
    if (t < widok.od || t > widok.do) ustawWidok(t - dl / 4, t - dl / 4 + dl);
    rysuj();
  }
  function zaplanujKlik() {
    if (!klik.checked || audio.paused || !siatka) return;
    dzwiek ??= new AudioContext();
    const teraz = audio.currentTime;
    const od = Math.max(zaplanowaneDo, teraz);
    const doS = teraz + 0.2;
    for (const b of bityWOknie(siatka, czas(), od, doS)) {
      const o = dzwiek.createOscillator();
      const g = dzwiek.createGain();
      o.frequency.value = b.pozycja === 1 ? 1760 : 1320;
      const start = dzwiek.currentTime + (b.t - teraz) / (audio.playbackRate || 1);
      g.gain.setValueAtTime(0.4, start);
      g.gain.exponentialRampToValueAtTime(0.001, start + 0.03);
      o.connect(g).connect(dzwiek.destination);
      o.start(start);
      o.stop(start + 0.035);
    }
    zaplanowaneDo = doS;
  }
  function klatka() {
    const t = audio.currentTime;
    if (!przeciaganie && (t > widok.do || t < widok.od)) {
      const dl = widok.do - widok.od;
      ustawWidok(t - dl * 0.1, t - dl * 0.1 + dl);
    }
    zaplanujKlik();
    rysuj();
    ramka = audio.paused ? 0 : requestAnimationFrame(klatka);
  }
  audio.addEventListener("play", () => {
    graj.textContent = "❚❚ Pauza";
    zaplanowaneDo = audio.currentTime;
    dzwiek?.resume();
    ramka ||= requestAnimationFrame(klatka);
  });
  audio.addEventListener("pause", () => {
    graj.textContent = "▶ Odtwarzaj";
    rysuj();
  });
  audio.addEventListener("seeked", rysuj);
  graj.addEventListener("click", () => {
    if (audio.paused) audio.play().catch((e) => e.name !== "AbortError" && pokazBlad(`nie udało się odtworzyć „${rel}”`));
    else audio.pause();
  });

  // ---- Pointer: the overview picks the view, the detail drags the grid or seeks.
  przeglad.addEventListener("click", (z) => {
    const t = (z.offsetX / przeglad.clientWidth) * czas();
    skocz(t);
    const dl = widok.do - widok.od;
    ustawWidok(t - dl / 2, t + dl / 2);
  });
  detal.addEventListener("wheel", (z) => {
    z.preventDefault();
    const srodek = widok.od + (z.offsetX / detal.clientWidth) * (widok.do - widok.od);
    if (z.shiftKey) {
      const dl = widok.do - widok.od;
      ustawWidok(widok.od + (Math.sign(z.deltaY) * dl) / 5, widok.do + (Math.sign(z.deltaY) * dl) / 5);
    } else przybliz(z.deltaY > 0 ? 1.25 : 0.8, srodek);
  }, { passive: false });
  detal.addEventListener("pointerdown", (z) => {
    detal.setPointerCapture(z.pointerId);
    przeciaganie = { x: z.offsetX, siatka: siatka && structuredClone(siatka), przesuniete: false };
  });
  detal.addEventListener("pointermove", (z) => {
    if (!przeciaganie?.siatka) return;
    const dt = ((z.offsetX - przeciaganie.x) / detal.clientWidth) * (widok.do - widok.od);
    if (Math.abs(z.offsetX - przeciaganie.x) < 3 && !przeciaganie.przesuniete) return;
    przeciaganie.przesuniete = true;
    siatka = przesunieta(przeciaganie.siatka, dt);
    rysujDetal();
  });
  detal.addEventListener("pointerup", (z) => {
    const p = przeciaganie;
    przeciaganie = null;
    if (p?.przesuniete) zapisz(siatka);
    else skocz(widok.od + (z.offsetX / detal.clientWidth) * (widok.do - widok.od));
  });

  const reset = przycisk("Przywróć analizę", "reset", "Usuń ręczną poprawkę: znów obowiązuje siatka z analizy albo z Rekordboksa", async () => {
    await wyslij("/api/siatka", { file: rel, reset: true }, { sygnal });
    await wczytajFale();
  });
  const zamknij = przycisk("Zamknij", "zamknij", "Zamknij edytor", () => dialog.close());

  dialog.replaceChildren(
    el("div", { class: "szczegoly-naglowek" }, tytul, zamknij),
    stan,
    przeglad,
    detal,
    el(
      "div",
      { class: "edytor-pasek" },
      graj,
      pozycja,
      el("label", {}, klik, " klik na bitach"),
      przycisk("−", "oddal", "Oddal", () => przybliz(1.5)),
      przycisk("+", "przybliz", "Przybliż", () => przybliz(1 / 1.5)),
      opisSiatki,
    ),
    el(
      "div",
      { class: "edytor-pasek" },
      el("span", { class: "drobne" }, "Kotwica:"),
      przycisk("◀ 10 ms", "kotwica-10", "Przesuń siatkę o 10 ms wcześniej", () => przesun(-0.01)),
      przycisk("◀ 1 ms", "kotwica-1", "Przesuń siatkę o 1 ms wcześniej", () => przesun(-0.001)),
      przycisk("1 ms ▶", "kotwica+1", "Przesuń siatkę o 1 ms później", () => przesun(0.001)),
      przycisk("10 ms ▶", "kotwica+10", "Przesuń siatkę o 10 ms później", () => przesun(0.01)),
      przycisk("Kotwica tu", "kotwica-tu", "Pierwszy bit taktu w miejscu odtwarzania", () => {
        if (!siatka) return;
        const s = przesunieta(siatka, audio.currentTime - siatka.first_beat_s);
        s.battito = 1;
        if (s.znaczniki?.length > 1) s.znaczniki[0].battito = 1;
        zapisz(s);
      }),
      el("span", { class: "drobne" }, "Tempo:"),
      przycisk("½", "tempo-pol", "Połowa tempa", () => zmienTempo((b) => b / 2)),
      przycisk("×2", "tempo-dwa", "Podwójne tempo", () => zmienTempo((b) => b * 2)),
      przycisk("−0,01", "tempo-", "Tempo o 0,01 BPM wolniej", () => zmienTempo((b) => b - 0.01)),
      przycisk("+0,01", "tempo+", "Tempo o 0,01 BPM szybciej", () => zmienTempo((b) => b + 0.01)),
      reset,
    ),
    el("div", { class: "edytor-pasek" }, el("span", { class: "drobne" }, "Hot cue:"), nazwaCue, pady),
    audio,
  );
  dialog.addEventListener(
    "close",
    () => {
      kontroler.abort();
      audio.pause();
      audio.removeAttribute("src");
      cancelAnimationFrame(ramka);
      dzwiek?.close();
    },
    { once: true },
  );
  if (!dialog.open) dialog.showModal();

  try {
    await wczytajFale();
    const s = await pobierz("/api/stopa", { parametry: { file: rel }, sygnal });
    stopy = s.stopy;
    hotCue = s.hot_cue;
    tytul.textContent = `Siatka: ${fala.file}`;
    const poczatek = Math.max(0, (siatka?.first_beat_s ?? 0) - 1);
    ustawWidok(poczatek, poczatek + POCZATKOWE_OKNO_S);
    pokazPady();
    stan.textContent = fala.flaga_siatki ? `⚠ ${fala.flaga_siatki}` : "";
    dialog.dataset.gotowe = "1";
  } catch (e) {
    if (e.name !== "AbortError") stan.textContent = e.detail ?? e.message;
  }
}
