// The few platform declarations the example app uses, in the shape the platform's SDK
// gives them: the ArkUI components and decorators of its page, the ability and window
// of its entry, and the runtime's globals. The ArkTS check reads them in place of the
// SDK, which is not on this machine.

declare const Entry: ClassDecorator;
declare const Component: ClassDecorator;
declare const State: PropertyDecorator;
declare const Builder: MethodDecorator;

/** The base of every struct marked @Component. */
declare class CustomComponent {
  build(): void;
  aboutToAppear?(): void;
  aboutToDisappear?(): void;
}

declare type Length = string | number;

declare class ClickEvent {
  x: number;
  y: number;
}

declare class CommonMethod<T> {
  width(value: Length): T;
  height(value: Length): T;
  padding(value: Length): T;
  onClick(event: (event: ClickEvent) => void): T;
}

declare class CommonAttribute extends CommonMethod<CommonAttribute> {}
declare const CommonInstance: CommonAttribute;

interface ColumnOptions {
  space?: Length;
}
interface ColumnInterface {
  (value?: ColumnOptions): ColumnAttribute;
}
declare class ColumnAttribute extends CommonMethod<ColumnAttribute> {}
declare const Column: ColumnInterface;
declare const ColumnInstance: ColumnAttribute;

interface TextInterface {
  (content?: string): TextAttribute;
}
declare class TextAttribute extends CommonMethod<TextAttribute> {
  fontSize(value: Length): TextAttribute;
}
declare const Text: TextInterface;
declare const TextInstance: TextAttribute;

interface ButtonInterface {
  (label: string): ButtonAttribute;
}
declare class ButtonAttribute extends CommonMethod<ButtonAttribute> {}
declare const Button: ButtonInterface;
declare const ButtonInstance: ButtonAttribute;

interface ForEachInterface {
  (arr: Array<any>, itemGenerator: (item: any, index: number) => void,
    keyGenerator?: (item: any, index: number) => string): ForEachAttribute;
}
declare class ForEachAttribute extends CommonMethod<ForEachAttribute> {}
declare const ForEach: ForEachInterface;

/** The ability's context; filesDir is the app's files folder. */
declare interface Context {
  filesDir: string;
}
declare function getContext(component?: Object): Context;

interface Console {
  info(message: string, ...arguments: Object[]): void;
  error(message: string, ...arguments: Object[]): void;
}
declare const console: Console;

declare function setTimeout(handler: () => void, delay?: number): number;

declare module '@kit.BasicServicesKit' {
  export interface BusinessError extends Error {
    code: number;
  }
}

declare module '@kit.ArkUI' {
  import { BusinessError } from '@kit.BasicServicesKit';
  export namespace window {
    interface WindowStage {
      loadContent(path: string, callback: (err: BusinessError) => void): void;
    }
  }
}

declare module '@kit.AbilityKit' {
  import { window } from '@kit.ArkUI';
  export class UIAbility {
    onWindowStageCreate(windowStage: window.WindowStage): void;
  }
}
