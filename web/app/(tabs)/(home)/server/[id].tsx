// The screen of one saved server. It shows the screen's name, "Server", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Server" />;
}
