// The confirmation of installing extensions. It shows the screen's name, "Install extensions", on
// the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Install extensions" />;
}
