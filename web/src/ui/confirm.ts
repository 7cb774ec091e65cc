// The question before something is removed for good. The page's own confirmation dialog shows
// the title, an empty line and the message (the desktop shell shows it as its own dialog); it
// has no room for the button's label, which dialogs that can show one take.
export function confirmDestructive(title: string, message: string, _buttonLabel: string): Promise<boolean> {
  const ask = (globalThis as { confirm?: (text: string) => boolean }).confirm;
  return Promise.resolve(typeof ask === 'function' ? ask(`${title}\n\n${message}`) : false);
}
