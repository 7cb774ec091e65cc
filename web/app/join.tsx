// Joining a nearby session by code. It shows the screen's name, "Join", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Join" />;
}
