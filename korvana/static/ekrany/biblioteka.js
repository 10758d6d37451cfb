// Screen "Biblioteka": not built yet, shows what will be here.
import { zaslepka } from "./wspolne.js";

export function pokaz(element) {
  zaslepka(element, "Biblioteka", "Tu zobaczysz wszystkie utwory z tagami, czasem, okładką, uszkodzeniami i wynikami analizy, z podsłuchem i przewijaniem.");
}
