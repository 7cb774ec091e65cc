// The placeholders of an extension's paths, queries, bodies and headers: "{{scope.name}}" is
// replaced by a value the client holds (a setting, the account, the item, an input, a shared
// link). Only a scope object's own properties are read, so a name such as "constructor" or
// "__proto__" gives the empty text like any other missing name.

export type TemplateValue = string | number | boolean | null | undefined;
export type TemplateScope = Readonly<Record<string, TemplateValue>>;
export type TemplateContext = Readonly<Record<string, TemplateScope | undefined>>;

const PLACEHOLDER = /\{\{\s*([A-Za-z]+)\.([A-Za-z0-9_.-]+)\s*\}\}/g;
const WHOLE = /^\{\{\s*([A-Za-z]+)\.([A-Za-z0-9_.-]+)\s*\}\}$/;

const own = (object: object, name: string) => Object.prototype.hasOwnProperty.call(object, name);

export function lookup(context: TemplateContext, scope: string, name: string): TemplateValue {
  if (!own(context, scope)) return undefined;
  const values = context[scope];
  if (typeof values !== 'object' || values === null || !own(values, name)) return undefined;
  return values[name];
}

const asText = (value: TemplateValue) => (value === null || value === undefined ? '' : String(value));

export function render(text: string, context: TemplateContext, encode?: (value: string) => string): string {
  return text.replace(PLACEHOLDER, (_, scope: string, name: string) => {
    const value = asText(lookup(context, scope, name));
    return encode ? encode(value) : value;
  });
}

/**
 * A JSON body with its texts rendered. A text that is nothing but one placeholder of a number
 * or a boolean sends that value as it is, so that a body can carry `isAdmin` as a boolean.
 */
export function renderJson(value: unknown, context: TemplateContext): unknown {
  if (typeof value === 'string') {
    const whole = WHOLE.exec(value);
    if (whole) {
      const found = lookup(context, whole[1], whole[2]);
      if (typeof found === 'number' || typeof found === 'boolean') return found;
    }
    return render(value, context);
  }
  if (Array.isArray(value)) return value.map((entry) => renderJson(entry, context));
  if (typeof value === 'object' && value !== null) {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = renderJson(v, context);
    return out;
  }
  return value;
}

/** The placeholders of a text, as "scope.name". */
export function namesIn(text: string): string[] {
  return [...text.matchAll(PLACEHOLDER)].map((m) => `${m[1]}.${m[2]}`);
}

/** Whether any text inside a value names the placeholder ("item.path", say). */
export function usesName(value: unknown, name: string): boolean {
  if (typeof value === 'string') return namesIn(value).includes(name);
  if (Array.isArray(value)) return value.some((entry) => usesName(entry, name));
  if (typeof value === 'object' && value !== null) return Object.values(value).some((entry) => usesName(entry, name));
  return false;
}
