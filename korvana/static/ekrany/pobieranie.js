// Screen "Pobieranie": not built yet, shows what will be here.
import { zaslepka } from "./wspolne.js";

export function pokaz(element) {
  zaslepka(element, "Pobieranie", "Tu znajdziesz brakujące utwory w sieci Soulseek i zobaczysz kolejkę pobierania oraz listę życzeń.");
}
