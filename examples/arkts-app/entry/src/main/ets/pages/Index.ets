// The page: buttons that call the page's logic (model/EnginePageModel.ets) and the
// lines it shows. The runtime lives as long as the page: created when the page
// appears, destroyed when it goes.
import { EnginePageModel } from '../model/EnginePageModel';

@Entry
@Component
struct Index {
  @State lines: string[] = [];
  private model: EnginePageModel = new EnginePageModel();

  aboutToAppear(): void {
    this.model.onLine = (line: string) => {
      this.lines = this.lines.concat([line]);
    };
    this.model.start();
  }

  aboutToDisappear(): void {
    this.model.stop();
  }

  build() {
    Column({ space: 8 }) {
      Button('Run the script')
        .onClick(() => {
          this.model.runScript();
        })
      Button('Greet the script')
        .onClick(() => {
          this.model.greet('page');
        })
      Button('Ask the plugin')
        .onClick(() => {
          this.model.askPlugin();
        })
      Button('Engine heap')
        .onClick(() => {
          this.model.showHeap();
        })
      Button('Unpack bundle.zip')
        .onClick(() => {
          const files = getContext(this).filesDir;
          this.model.unpack(`${files}/bundle.zip`, `${files}/bundle`);
        })
      ForEach(this.lines, (line: string) => {
        Text(line)
          .fontSize(14)
      }, (line: string, index: number) => `${index}`)
    }
    .width('100%')
    .padding(16)
  }
}
