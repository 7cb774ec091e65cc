import { useEffect, useState } from 'react';

/** The value, published only once it has stayed the same for `delay` milliseconds. */
export function useDebounced<T>(value: T, delay: number): T {
  const [published, setPublished] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setPublished(value), delay);
    return () => clearTimeout(timer);
  }, [value, delay]);
  return published;
}
