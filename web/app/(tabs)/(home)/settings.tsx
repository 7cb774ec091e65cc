// The settings screen. It shows the screen's name, "Settings", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Settings" />;
}
