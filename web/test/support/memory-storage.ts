// A Storage-shaped object in memory whose failures a test switches on: reads or writes refused
// as a locked-down browser refuses them, and a quota past which a write throws like a full store.
export class MemoryStorage implements Storage {
  items = new Map<string, string>();
  /** Bytes allowed in all values together; beyond that setItem throws like a full store. */
  quota = Infinity;
  failReads = false;
  failWrites = false;
  /** Every setItem call, the refused ones too. */
  writes = 0;

  get length() {
    return this.items.size;
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  getItem(key: string) {
    if (this.failReads) throw new DOMException('denied', 'SecurityError');
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.writes++;
    if (this.failWrites) throw new DOMException('denied', 'SecurityError');
    let used = value.length;
    for (const [k, v] of this.items) if (k !== key) used += v.length;
    if (used > this.quota) throw new DOMException('full', 'QuotaExceededError');
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  clear() {
    this.items.clear();
  }
}
