#pragma once

namespace korvana::web {

class Trasy;

// One registration function per subsystem; each lives in its api_*.cpp.
void rejestruj_status(Trasy& trasy);
void rejestruj_cache(Trasy& trasy);
void rejestruj_kosz(Trasy& trasy);

// All routes, in order; the catch-all 404 for /api comes last.
void rejestruj_wszystkie(Trasy& trasy);

}  // namespace korvana::web
