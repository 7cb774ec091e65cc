// Sending a link to an extension. It shows the screen's name, "Share", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Share" />;
}
