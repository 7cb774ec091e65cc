// The composition module fills every service slot the sources declare: one it left out would fail
// only when a screen or a session first reached for it.
import fs from 'node:fs';
import path from 'node:path';

import { composeApp } from '@/composition';
import { isRegistered, type ServiceSlot } from '@/services/registry';

const src = path.resolve(__dirname, '../../src');

/** Each `export const name = serviceSlot…` of the sources, as [module, name]. */
function declaredSlots(): [string, string][] {
  const found: [string, string][] = [];
  const visit = (dir: string) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) visit(file);
      else if (/\.tsx?$/.test(entry.name)) {
        const module = path.relative(src, file).replace(/\.tsx?$/, '');
        for (const [, name] of fs.readFileSync(file, 'utf8').matchAll(/export const (\w+) = serviceSlot\b/g)) found.push([module, name]);
      }
    }
  };
  visit(src);
  return found;
}

it('registers a service for every slot the sources declare', () => {
  composeApp();
  const slots = declaredSlots();
  // A reader that found nothing would find nothing missing either.
  expect(slots).toEqual(expect.arrayContaining([['audio/session', 'audioSessionSlot'], ['ui/ItemImage', 'localImages']]));
  const missing = slots.filter(([module, name]) => {
    const slot = (require(path.join(src, module)) as Record<string, ServiceSlot<unknown>>)[name];
    return !isRegistered(slot);
  });
  expect(missing).toEqual([]);
});
