// An extension's page in a sandboxed frame. It shows the screen's name, "Extension", on the themed
// page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Extension" />;
}
