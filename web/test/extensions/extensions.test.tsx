import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';

import { sectionComponent } from '@/extensions/ExtensionsHost';
import { extensionFactsKeys } from '@/extensions/queries';
import { ExtensionPromptHost } from '@/extensions/ExtensionPromptHost';
import { ExtensionTasksSection } from '@/extensions/ExtensionTasksSection';
import { usePrompt, type Prompt } from '@/extensions/prompts';
import { useTasks, type TaskRecord } from '@/extensions/tasks';
import { QueryCacheProvider } from '@/query/QueryCacheProvider';

const task = (over: Partial<TaskRecord>): TaskRecord => ({
  key: over.title ?? 't',
  extensionId: 'ext',
  extensionName: 'Subtitles',
  title: 'Task',
  progress: null,
  phase: 'running',
  startedAt: 0,
  ...over,
});

describe('extension tasks row', () => {
  it('shows each task with its state, and nothing while no task is followed', () => {
    act(() => useTasks.setState({ tasks: [] }));
    const { container } = render(<ExtensionTasksSection />);
    expect(container.textContent).toBe('');

    const tasks = [
      task({ title: 'Fetch', phase: 'done', progress: 1 }),
      task({ title: 'Sync', phase: 'failed', message: 'No network' }),
      task({ title: 'Scan', progress: 0.423 }),
      task({ title: 'Index' }),
    ];
    act(() => useTasks.setState({ tasks }));
    expect(screen.getByText('Tasks')).toBeTruthy();
    for (const state of ['Done', 'Failed', '42%', 'Starting']) expect(screen.getByText(state)).toBeTruthy();
    expect(screen.getByText('No network')).toBeTruthy();
    expect(screen.getAllByText('Subtitles')).toHaveLength(3);
    expect(screen.getByLabelText('Scan, 42%')).toBeTruthy();
    expect(screen.getByLabelText('Index, running')).toBeTruthy();
    expect(screen.getByLabelText('Fetch, done')).toBeTruthy();
    expect(screen.getByLabelText('Sync, failed')).toBeTruthy();
  });
});

describe('extension prompts', () => {
  // The prompts live inside the page's query cache, as in the root layout.
  const inCache = ({ children }: { children: ReactNode }) => <QueryCacheProvider api={null}>{children}</QueryCacheProvider>;
  // The cache restores its stored text first; the host renders once that is done.
  const renderHost = () => act(async () => void render(<ExtensionPromptHost />, { wrapper: inCache }));
  let id = 0;
  type Asked = Prompt extends infer P ? (P extends Prompt ? Omit<P, 'id' | 'resolve'> : never) : never;
  function ask(prompt: Asked) {
    const answers: unknown[] = [];
    act(() => usePrompt.setState({ current: { ...prompt, id: ++id, resolve: (value: unknown) => answers.push(value) } as Prompt }));
    return answers;
  }

  beforeEach(() => act(() => usePrompt.setState({ current: null })));

  it('answers a confirmation with true, and false when the sheet closes', async () => {
    await renderHost();
    const first = ask({ kind: 'confirm', title: 'Remove', message: 'Remove all?', actionLabel: 'Remove', destructive: true });
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect(first).toEqual([true]);
    expect(usePrompt.getState().current).toBeNull();

    const second = ask({ kind: 'confirm', title: 'Remove', message: 'Remove all?', actionLabel: 'Remove', destructive: true });
    fireEvent.click(screen.getAllByRole('button', { name: 'Cancel' })[0]);
    expect(second).toEqual([false]);
  });

  it('answers a text prompt with the trimmed text, only when there is some', async () => {
    await renderHost();
    const answers = ask({ kind: 'text', title: 'Name', initial: '  ' });
    const field = screen.getByRole('textbox', { name: 'Name' });
    const proceed = screen.getByRole('button', { name: 'Continue' });
    expect(proceed.getAttribute('aria-disabled')).toBe('true');
    fireEvent.change(field, { target: { value: '  Kitchen  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(answers).toEqual(['Kitchen']);
  });

  it('colours the action of a destructive confirmation as a danger', async () => {
    await renderHost();
    const background = () => getComputedStyle(screen.getByRole('button', { name: 'Go' })).backgroundColor;
    ask({ kind: 'confirm', title: 'Send', actionLabel: 'Go', destructive: false });
    const plain = background();
    ask({ kind: 'confirm', title: 'Delete', actionLabel: 'Go', destructive: true });
    const danger = background();
    expect(danger).not.toBe(plain);
    expect(danger).not.toBe('');
  });

  it('answers a blank text with the empty text where the prompt allows clearing', async () => {
    await renderHost();
    const answers = ask({ kind: 'text', title: 'API key', initial: 'old', emptyAllowed: true });
    fireEvent.change(screen.getByRole('textbox', { name: 'API key' }), { target: { value: '   ' } });
    const proceed = screen.getByRole('button', { name: 'Continue' });
    expect(proceed.getAttribute('aria-disabled')).not.toBe('true');
    fireEvent.click(proceed);
    expect(answers).toEqual(['']);
  });

  it('loads choices, offers a retry after a failure and answers the chosen value', async () => {
    let fail = true;
    const load = jest.fn(async () => {
      if (fail) throw new Error('');
      return [
        { value: 'en', label: 'English' },
        { value: 'fr', label: 'French' },
      ];
    });
    await renderHost();
    const answers = ask({ kind: 'choice', title: 'Language', initial: 'fr', load });
    await screen.findByText('The list did not load.');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await screen.findByText('English');
    expect(screen.getByRole('radio', { name: 'French' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('radio', { name: 'English' }));
    await waitFor(() => expect(answers).toEqual(['en']));
  });
});

it('makes one home section component per extension section, named after it', () => {
  const a = sectionComponent('ext', 'news');
  expect(sectionComponent('ext', 'news')).toBe(a);
  expect(sectionComponent('ext', 'other')).not.toBe(a);
  expect(a.displayName).toBe('ExtensionSection(ext.news)');
});

it("keeps what extensions tell about an item under the item's account", () => {
  expect(extensionFactsKeys.facts({ serverId: 's1', userId: 'u1' }, 'i')).toEqual(['jf', 's1', 'u1', 'ext-facts', 'i']);
});
