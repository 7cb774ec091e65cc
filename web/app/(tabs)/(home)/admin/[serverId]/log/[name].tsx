// The viewer of one server log file. It shows the screen's name, "Log", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Log" />;
}
