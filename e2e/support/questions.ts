// The client's own questions (a modal <dialog> with a heading, a text, a yes button that names
// its action and a no button), seen and answered as a person would: by clicking a button.

import type { Page } from 'playwright-core';

export interface Asked {
  title: string;
  text: string;
  /** The yes button's label. */
  confirm: string;
}

const WAIT_MS = 15_000;

/** The question open in `page` now. */
export const questionDialog = (page: Page) => page.locator('dialog.question[open]');

/**
 * Waits for the page's question, reads it and answers it: yes (its first button), no, or a
 * text typed into its field and then yes.
 */
export async function answerQuestion(page: Page, answer: boolean | string): Promise<Asked> {
  const dialog = questionDialog(page);
  await dialog.waitFor({ state: 'visible', timeout: WAIT_MS });
  const asked = await readQuestion(page);
  await give(page, asked, answer);
  await dialog.waitFor({ state: 'detached', timeout: WAIT_MS });
  return { title: asked.title, text: asked.text, confirm: asked.confirm };
}

async function give(page: Page, asked: Asked & { cancel: string }, answer: boolean | string): Promise<void> {
  const dialog = questionDialog(page);
  if (typeof answer === 'string') await dialog.getByRole('textbox').fill(answer);
  await dialog.getByRole('button', { name: answer === false ? asked.cancel : asked.confirm, exact: true }).click();
}

async function readQuestion(page: Page): Promise<Asked & { cancel: string }> {
  const dialog = questionDialog(page);
  const [confirm, cancel] = await dialog.getByRole('button').allInnerTexts();
  return {
    title: await dialog.locator('h2').innerText(),
    text: await dialog.locator('p').innerText(),
    confirm: confirm!,
    cancel: cancel!,
  };
}

export interface QuestionWatch {
  /** Every question asked so far, in order. */
  asked: Asked[];
  /** The texts of those questions. */
  texts: () => string[];
}

/**
 * Answers every question `page` asks from now on with `answer(question)`, recording each: for
 * steps where questions may come or not. The watch ends with the page.
 */
export function watchQuestions(page: Page, answer: (asked: Asked) => boolean | string): QuestionWatch {
  const watch: QuestionWatch = { asked: [], texts: () => watch.asked.map((q) => q.text) };
  const dialog = questionDialog(page);
  void (async () => {
    for (;;) {
      try {
        await dialog.waitFor({ state: 'visible', timeout: 0 });
        const asked = await readQuestion(page);
        watch.asked.push({ title: asked.title, text: asked.text, confirm: asked.confirm });
        await give(page, asked, answer(asked));
        await dialog.waitFor({ state: 'detached', timeout: 0 });
      } catch {
        if (page.isClosed()) return;
        // A navigation under way: look again once it has settled.
        await page.waitForLoadState().catch(() => undefined);
      }
    }
  })();
  return watch;
}
