// The UI kit's icon component for Font Awesome class texts, drawn as the
// library draws them (svgIcon.js). Keyed by the class text, so an icon whose
// class changes in place (a checkbox being ticked) is drawn anew.
import { defineComponent, h } from 'vue'
import { kitIconSpec } from './iconClass.js'
import { svgIcon } from './svgIcon.js'

export const FaClassIcon = defineComponent({
  name: 'FaClassIcon',
  props: {
    icon: { type: [String, Array], default: '' },
    tag: { type: [String, Object], required: true },
  },
  setup(props) {
    return () => {
      const spec = Array.isArray(props.icon) ? props.icon : kitIconSpec(props.icon)
      const text = Array.isArray(props.icon) ? props.icon.join(' ') : props.icon
      const drawn = spec ? svgIcon(spec) : null
      return h(props.tag, { key: text }, drawn ? [drawn] : [])
    }
  },
})
