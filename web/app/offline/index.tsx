// The downloads screen reached while offline. It shows the screen's name, "Downloads", on the
// themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Downloads" />;
}
