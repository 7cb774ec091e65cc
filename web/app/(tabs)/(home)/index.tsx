// The home screen. It shows the screen's name, "Home" with the logo above it, on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Home" logo />;
}
