import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';

import { sectionComponent } from '@/extensions/ExtensionsHost';
import { ExtensionPromptHost } from '@/extensions/ExtensionPromptHost';
import { ExtensionTasksSection } from '@/extensions/ExtensionTasksSection';
import { useExtensionPrompt, useExtensionTasks, type ExtensionPrompt, type ExtensionTask } from '@/extensions/runtime';
import { QueryCacheProvider } from '@/query/QueryCacheProvider';

const task = (over: Partial<ExtensionTask>): ExtensionTask => ({
  id: over.title ?? 't',
  extensionId: 'ext',
  extensionName: 'Subtitles',
  title: 'Task',
  state: 'running',
  ...over,
});

describe('extension tasks row', () => {
  it('shows each task with its state, and nothing while tasks are not followed', () => {
    const tasks = [
      task({ title: 'Fetch', state: 'done' }),
      task({ title: 'Sync', state: 'failed', message: 'No network' }),
      task({ title: 'Scan', progress: 0.423 }),
      task({ title: 'Index', phase: 'preparing' }),
    ];
    act(() => useExtensionTasks.setState({ following: false, tasks }));
    const { container } = render(<ExtensionTasksSection />);
    expect(container.textContent).toBe('');

    act(() => useExtensionTasks.setState({ following: true }));
    expect(screen.getByText('Tasks')).toBeTruthy();
    for (const state of ['Done', 'Failed', '42%', 'Starting']) expect(screen.getByText(state)).toBeTruthy();
    expect(screen.getByText('No network')).toBeTruthy();
    expect(screen.getAllByText('Subtitles')).toHaveLength(3);
    expect(screen.getByLabelText('Scan, 42%')).toBeTruthy();
    expect(screen.getByLabelText('Index, preparing')).toBeTruthy();
  });
});

describe('extension prompts', () => {
  // The prompts live inside the page's query cache, as in the root layout.
  const inCache = ({ children }: { children: ReactNode }) => <QueryCacheProvider api={null}>{children}</QueryCacheProvider>;
  // The cache restores its stored text first; the host renders once that is done.
  const renderHost = () => act(async () => void render(<ExtensionPromptHost />, { wrapper: inCache }));
  function ask(prompt: ExtensionPrompt) {
    const answers: unknown[] = [];
    act(() => useExtensionPrompt.setState({ current: { ...prompt, answer: (value: unknown) => answers.push(value) } }));
    return answers;
  }

  beforeEach(() => act(() => useExtensionPrompt.setState({ current: null })));

  it('answers a confirmation with true, and false when the sheet closes', async () => {
    await renderHost();
    const first = ask({ kind: 'confirm', title: 'Remove', message: 'Remove all?', actionText: 'Remove' });
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect(first).toEqual([true]);
    expect(useExtensionPrompt.getState().current).toBeNull();

    const second = ask({ kind: 'confirm', title: 'Remove', message: 'Remove all?', actionText: 'Remove' });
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
