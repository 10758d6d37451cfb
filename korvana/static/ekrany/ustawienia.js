// Screen "Ustawienia": not built yet, shows what will be here.
import { zaslepka } from "./wspolne.js";

export function pokaz(element) {
  zaslepka(element, "Ustawienia", "Tu zmienisz folder z muzyką i połączenie ze slskd oraz sprawdzisz stan Rekordboxa.");
}
