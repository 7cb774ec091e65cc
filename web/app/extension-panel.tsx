// An extension's page in a sandboxed frame comes here.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Extension" />;
}
