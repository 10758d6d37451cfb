// Screen "Eksport": not built yet, shows what will be here.
import { zaslepka } from "./wspolne.js";

export function pokaz(element) {
  zaslepka(element, "Eksport", "Tu wyślesz set do Rekordboxa, zapiszesz XML, M3U8 i skrzynki Serato oraz przygotujesz pendrive dla CDJ.");
}
