// Which server an id names. Servers report their id with or without dashes and in either case,
// and records, sign-ins and reports written at different times keep whichever form they got.

const plainId = (id: string) => id.replace(/-/g, '').toLowerCase();

/** Whether two ids name one server; an empty id is nobody's. */
export function sameServerId(a: string | null | undefined, b: string | null | undefined): boolean {
  if (typeof a !== 'string' || typeof b !== 'string') return false;
  const pa = plainId(a);
  return pa !== '' && pa === plainId(b);
}
