// The guards as they were before sessions followed the account: identity and role taken from
// the sealed session alone. Linked into tessarine-server-sealed-only, the baseline that
// bench/identity_lov_wrk.sh measures the account check against. Never shipped.
#define TESSARINE_SEALED_SESSION_ONLY 1
#include "identity/guards.cpp"  // NOLINT: the same source, built the other way
