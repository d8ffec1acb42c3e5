import type { PageApi } from "../../src/bridge";
import type { SettingsFile } from "../../src/bridge/types";

// A stand-in for window.zelvo (and the page's alert dialog) that records every call in order and
// lets a test answer each command when it chooses.

export interface Call {
  command: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
  settled: boolean;
}

// How a command is answered when it is invoked: with a value, an error text, or not at all (the
// call waits in `pending` until the test settles it).
type Answer = (args: Record<string, unknown>) => unknown;
type Rule = { kind: "reply"; value: Answer } | { kind: "fail"; error: unknown } | { kind: "hold" };

export class FakePageApi {
  // "invoke NAME", "track NAME", "alert TEXT", "close", "minimize", "save", "open URL", ...
  readonly journal: string[] = [];
  readonly calls: Call[] = [];
  readonly tracked: { name: string; props: object }[] = [];
  readonly alerts: string[] = [];
  // The settings files' contents by file name.
  readonly files = new Map<string, Map<string, unknown>>();
  // Contents as of each save, by file name.
  readonly saved = new Map<string, Record<string, unknown>>();
  appDataDir = "/home/player/.local/share/app.zelvo.tarnwick";
  // What the folder dialog answers; null is a cancel.
  pickedFolder: string | null = null;
  dialogDefaultPaths: (string | undefined)[] = [];
  private readonly rules = new Map<string, Rule>();
  private readonly handlers = new Map<string, Set<(message: { event: string; payload: unknown }) => void>>();

  reply(command: string, value: unknown): this {
    // A function answers from the call's arguments (a rejected promise is an error answer).
    this.rules.set(command, { kind: "reply", value: typeof value === "function" ? (value as Answer) : () => value });
    return this;
  }

  fail(command: string, error: unknown): this {
    this.rules.set(command, { kind: "fail", error });
    return this;
  }

  hold(command: string): this {
    this.rules.set(command, { kind: "hold" });
    return this;
  }

  // The calls of `command` that have not been answered yet, oldest first.
  pending(command: string): Call[] {
    return this.calls.filter((call) => call.command === command && !call.settled);
  }

  invoked(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler({ event, payload });
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  setting(file: string, key: string, value: unknown): this {
    if (!this.files.has(file)) this.files.set(file, new Map());
    this.files.get(file)!.set(key, value);
    return this;
  }

  install(): this {
    window.zelvo = this.api();
    window.alert = (text?: unknown) => {
      this.alerts.push(String(text));
      this.journal.push(`alert ${String(text)}`);
    };
    return this;
  }

  private invoke(command: string, args: object = {}): Promise<unknown> {
    this.journal.push(`invoke ${command}`);
    return new Promise((resolve, reject) => {
      const call: Call = {
        command,
        args: args as Record<string, unknown>,
        settled: false,
        resolve: (value) => {
          call.settled = true;
          resolve(value);
        },
        reject: (error) => {
          call.settled = true;
          reject(error);
        },
      };
      this.calls.push(call);
      const rule = this.rules.get(command) ?? { kind: "hold" };
      if (rule.kind === "reply") call.resolve(rule.value(call.args));
      else if (rule.kind === "fail") call.reject(rule.error);
    });
  }

  private store(name: string): SettingsFile {
    if (!this.files.has(name)) this.files.set(name, new Map());
    const content = this.files.get(name)!;
    return {
      get: async (key) => (content.has(key) ? content.get(key) : null),
      set: async (key, value) => {
        this.journal.push(`set ${key}`);
        content.set(key, structuredClone(value));
        return null;
      },
      save: async () => {
        this.journal.push("save");
        this.saved.set(name, Object.fromEntries(content));
        return null;
      },
    };
  }

  private api(): PageApi {
    return {
      invoke: (command, args) => this.invoke(command, args),
      listen: async (event, handler) => {
        if (!this.handlers.has(event)) this.handlers.set(event, new Set());
        this.handlers.get(event)!.add(handler);
        return () => this.handlers.get(event)?.delete(handler);
      },
      window: {
        minimize: async () => this.journal.push("minimize"),
        close: async () => this.journal.push("close"),
        startDragging: async () => this.journal.push("drag"),
      },
      dialog: {
        openFolder: async ({ defaultPath }) => {
          this.dialogDefaultPaths.push(defaultPath);
          return this.pickedFolder;
        },
      },
      path: { appDataDir: async () => this.appDataDir },
      shell: {
        open: async (url) => {
          this.journal.push(`open ${url}`);
          return null;
        },
      },
      store: { load: async (name) => this.store(name) },
      analytics: {
        track: async (name, props) => {
          this.journal.push(`track ${name}`);
          this.tracked.push({ name, props: props ?? {} });
          return null;
        },
      },
    };
  }
}

// Lets every answer and continuation that is already due run: a macrotask comes after all
// microtasks queued before it.
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
