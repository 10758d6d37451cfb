// The library screen follows the library without a reload: an analysis stored
// behind the page's back shows up in its row, the ticks stay, only the changed
// row travels, and a server gone away leaves the table as it was.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { otworzPanel, uruchomSerwer } from "./wsparcie.mjs";

const ffmpeg = (...argumenty) => execFileSync("ffmpeg", ["-loglevel", "error", "-y", ...argumenty]);

// A tone over a kick at 120 BPM, so the analysis finds a tempo.
function utwor(plik, s) {
  ffmpeg("-f", "lavfi", "-i", `sine=frequency=440:duration=${s}`,
    "-f", "lavfi", "-i", `aevalsrc=0.8*sin(2*PI*60*t)*exp(-30*mod(t\\,0.5)):d=${s}`,
    "-filter_complex", "[0:a][1:a]amix=inputs=2[a]", "-map", "[a]", plik);
}

const bpm = (strona, tytul) =>
  strona.locator(".tabela-utworow .wiersz", { has: strona.locator(".tytul", { hasText: tytul }) }).locator(".k-bpm");

test("wiersze biblioteki nadążają za analizą", { timeout: 300_000 }, async (t) => {
  const serwer = await uruchomSerwer(t);
  utwor(join(serwer.biblioteka, "Alfa - Pierwszy.mp3"), 20);
  utwor(join(serwer.biblioteka, "Beta - Drugi.mp3"), 15);

  const { strona, odpowiedzi } = await otworzPanel(t, serwer, { hash: "#/biblioteka" });
  await strona.locator(".tabela-utworow .wiersz").first().waitFor();
  assert.equal(await bpm(strona, "Pierwszy").textContent(), "—");
  await strona.getByRole("checkbox", { name: "Zaznacz: Beta - Drugi.mp3" }).check();

  // Analysed by a request the page knows nothing of.
  const odp = await fetch(`${serwer.adres}/api/analyze?file=${encodeURIComponent("Alfa - Pierwszy.mp3")}`, {
    method: "POST", headers: { "Content-Type": "application/json" }, body: "{}",
  });
  const tresc = await odp.text();
  assert.equal(odp.status, 200, tresc);
  const { bpm: tempo } = JSON.parse(tresc);
  assert.ok(tempo > 0);

  await strona.waitForFunction(
    () => [...document.querySelectorAll(".tabela-utworow .wiersz")].some((r) => r.textContent.includes("Pierwszy") && r.querySelector(".k-bpm").textContent !== "—"),
    null, { timeout: 30_000 },
  );
  assert.equal(await bpm(strona, "Pierwszy").textContent(), String(tempo));
  assert.equal(await bpm(strona, "Drugi").textContent(), "—");
  assert.ok(await strona.getByRole("checkbox", { name: "Zaznacz: Beta - Drugi.mp3" }).isChecked(), "the tick was lost");
  const sciezki = odpowiedzi.map((o) => new URL(o.url).pathname);
  assert.equal(sciezki.filter((s) => s === "/api/tracks").length, 1, "the whole listing was fetched again");
  assert.ok(sciezki.includes("/api/tracks/zmiany"));

  // The server goes away: the next rounds fail and the rows stay.
  await serwer.zatrzymaj();
  await strona.waitForEvent("requestfailed", { predicate: (z) => z.url().includes("/api/tracks/zmiany"), timeout: 15_000 });
  assert.equal(await strona.locator(".tabela-utworow .wiersz").count(), 2);
  assert.equal(await bpm(strona, "Pierwszy").textContent(), String(tempo));
});
